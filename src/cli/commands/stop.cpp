/*
 * Turns SIGINT, SIGTERM and an optional time limit into one stop request, made from a watcher
 * thread. The handler sends the signal's number through a pipe, and watch() reads it, keeps the
 * first reason and requests the stop; a zero byte from the destructor ends the thread. The pipe is
 * ready before the handlers are installed, and the handlers are gone before it is closed. The
 * handler reaches the pipe through file-level state, which is why two watchers cannot overlap.
 */
#include "stop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace zeroset::cli {

namespace {

// The pipe's write end, for the handler; lock-free, so safe in a handler.
std::atomic<int> signal_pipe{-1};
struct sigaction previous_int {};
struct sigaction previous_term {};

// Negative, so it differs from a signal number read as an unsigned byte and from the 0 that means
// no reason yet.
constexpr int time_limit_reason = -1;

extern "C" void on_signal(int signal_number)
{
    // write() may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const int fd = signal_pipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        // Nothing to do if the pipe is full: a stop is already on its way.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

stop_watcher::stop_watcher(std::optional<double> time_limit)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe for signals");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);
    // Must come before the handlers go in: a signal that finds -1 here is dropped.
    signal_pipe.store(write_fd_);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind ends the process the usual way.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    ::sigaction(SIGINT, &action, &previous_int);
    ::sigaction(SIGTERM, &action, &previous_term);
    thread_ = std::thread([this, time_limit] { watch(time_limit); });
}

stop_watcher::~stop_watcher()
{
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGTERM, &previous_term, nullptr);
    signal_pipe.store(-1);
    const unsigned char quit = 0;
    // Retried on EINTR, because without this byte the join below could wait forever.
    while (::write(write_fd_, &quit, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(read_fd_);
    ::close(write_fd_);
}

std::string stop_watcher::reason() const
{
    const int r = reason_.load();
    if (r == SIGINT) {
        return "SIGINT";
    }
    if (r == SIGTERM) {
        return "SIGTERM";
    }
    if (r == time_limit_reason) {
        return "the time limit";
    }
    return "";
}

void stop_watcher::watch(std::optional<double> time_limit)
{
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    if (time_limit) {
        deadline =
            clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(*time_limit));
    }
    for (;;) {
        int timeout = -1;
        if (deadline) {
            // Rounding up avoids a spin of zero timeouts just before the deadline: 0.4 ms left
            // waits 1 ms. The cap keeps the value within int, and a longer limit goes round the
            // loop again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1'000'000)));
        }
        pollfd watched{read_fd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0) {
            continue; // EINTR
        }
        if (ready == 0) {
            // A wait cut short by the cap also ends with 0, so the clock decides.
            if (deadline && clock::now() >= *deadline) {
                int expected = 0;
                reason_.compare_exchange_strong(expected, time_limit_reason);
                source_.request_stop();
                deadline.reset();
            }
            continue;
        }
        unsigned char byte = 0;
        if (::read(read_fd_, &byte, 1) != 1) {
            continue;
        }
        if (byte == 0) {
            return;
        }
        int expected = 0;
        // Succeeds only while the reason is still 0, so a later signal does not replace the first
        // cause.
        reason_.compare_exchange_strong(expected, static_cast<int>(byte));
        source_.request_stop();
    }
}

} // namespace zeroset::cli
