// Stopping a search: SIGINT, SIGTERM or a time limit request a stop through a
// std::stop_source. The signal handler only writes a byte to a pipe; a small
// watcher thread does the rest, so nothing unsafe runs inside the handler.
#pragma once

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace zeroset::cli {

class stop_watcher {
  public:
    // Catches SIGINT and SIGTERM while it lives (one watcher at a time), and
    // stops after `time_limit` seconds when given.
    explicit stop_watcher(std::optional<double> time_limit);
    stop_watcher(const stop_watcher &) = delete;
    stop_watcher &operator=(const stop_watcher &) = delete;
    stop_watcher(stop_watcher &&) = delete;
    stop_watcher &operator=(stop_watcher &&) = delete;
    // Restores the previous signal handlers.
    ~stop_watcher();

    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
    // "SIGINT", "SIGTERM", "the time limit", or empty while nothing stopped it.
    [[nodiscard]] std::string reason() const;

  private:
    void watch(std::optional<double> time_limit);

    std::stop_source source_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<int> reason_{0};
    std::thread thread_;
};

} // namespace zeroset::cli
