// The searches the server runs: each on a thread of its own, at most
// limits::max_searches at once, stopped at the time limit, on request, or
// when the client that waits for it has gone.
#pragma once

#include "job.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace zeroset::serve {

using clock = std::chrono::steady_clock;

// The end of a search: the HTTP status, the body (the command's JSON, or an
// error), and the command's text lines for an answer.
struct outcome {
    int status = 200;
    std::string body; // JSON text, as zeroset find --json prints it
    std::string text;
    // A statement's ledger as zeroset reconcile --mark writes it, and its
    // content type; empty for the rest.
    std::string marked;
    std::string marked_type;
};

class search {
  public:
    search(std::string id, job work, bool followed) : id_(std::move(id)), job_(std::move(work)), followed_(followed) {}

    [[nodiscard]] const std::string &id() const { return id_; }
    // Asks the search to stop; `why` is kept for the first request only.
    void stop(const std::string &why);
    // Marks it asked about: a followed search nobody asks about is stopped.
    void seen() { seen_.store(clock::now().time_since_epoch().count()); }
    // Waits up to `wait` for the end; the outcome when it came.
    std::optional<outcome> wait_for(clock::duration wait);
    // {"id", "state", "fraction", "seconds", "seconds_left", "stopped_by"},
    // and when done "status" and "answer" (or "error" and "field") and "text".
    [[nodiscard]] nlohmann::ordered_json state();
    // The outcome once the search is done.
    [[nodiscard]] std::optional<outcome> done();

  private:
    friend class searches;
    void run();
    void run_find(outcome &result);
    void run_statement(outcome &result);

    std::string id_;
    job job_;
    bool followed_; // by GET /api/searches/ID, not by a waiting connection
    std::stop_source stop_;
    std::atomic<double> fraction_{0};
    clock::time_point started_ = clock::now();
    std::atomic<clock::rep> seen_{clock::now().time_since_epoch().count()};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::string stopped_by_;
    std::optional<outcome> outcome_;
    std::atomic<bool> done_{false};
    std::size_t bytes_ = 0; // of its tables, as planned: held of limits::memory while it runs
    clock::time_point finished_;
    std::thread thread_;
};

class searches {
  public:
    explicit searches(const limits &limits);
    searches(const searches &) = delete;
    searches &operator=(const searches &) = delete;
    searches(searches &&) = delete;
    searches &operator=(searches &&) = delete;
    // Stops every search and waits for them.
    ~searches();

    // Starts the search of `work`, planned again within the memory that the
    // running ones leave when it asks for more; throws refusal 429 when
    // limits::max_searches run, 507 when it cannot be planned in what is left.
    std::shared_ptr<search> start(job work, bool followed);
    // A followed search by its id; null when unknown or forgotten.
    std::shared_ptr<search> find(const std::string &id);
    [[nodiscard]] std::size_t running();
    // Bytes that the running searches' tables hold.
    [[nodiscard]] std::size_t held();
    void stop_all(const std::string &why);

  private:
    void tend(const std::stop_token &quit);

    limits limits_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<search>> all_;
    std::jthread tender_;
};

} // namespace zeroset::serve
