/*
 * Serves HTTP with its own socket handling around cpp-httplib's parsing and routing. The listening
 * thread passes accepted sockets to one poller thread, which reads them without blocking, frames
 * and checks requests, and hands complete ones to a pool of workers; a worker runs cpp-httplib
 * over the bytes in memory and gives the connection back. The poller owns the connections, and the
 * queues between the threads share one mutex, with an eventfd to wake the poller. Routes, default
 * headers and callbacks are read without a lock, so they have to be set before run, as does bind.
 */
#include "transport.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace zeroset::serve {

namespace {

using clock = std::chrono::steady_clock;

// Compares without regard to case, as HTTP header names require. The sizes are compared first
// because std::equal is given no end for b, and the casts are there because tolower is undefined
// for a negative char.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs from both ends: for "  5 " first is 2 and the last is 2, so one character
// is kept. The result is a view into the text given.
std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Used by refuse, which writes its status line itself. A status newly passed there needs a case
// here, or its line says "Error".
const char *reason(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Whether the peer has closed its side: readable, with nothing to read.
// cpp-httplib 0.11 hands a handler no way to ask; the transport knows the
// socket of each request it frames, and asks it here, in one place.
bool peer_closed(int fd)
{
    // A timeout of 0 makes this a question and not a wait, so a handler can ask in the middle of
    // its work. A failed poll counts as not closed.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return false;
    }
    if ((p.revents & (POLLHUP | POLLERR)) != 0) {
        return true;
    }
    // MSG_PEEK leaves the byte in the socket: it may be the start of the client's next request,
    // which the poller still has to read.
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// An address of another family leaves the port as it was and makes ip empty, since text starts as
// zeros.
void address_of(const sockaddr_storage &address, std::string &ip, int &port)
{
    std::array<char, INET6_ADDRSTRLEN> text{};
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface
    if (address.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &a->sin_addr, text.data(), text.size());
        port = ntohs(a->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text.data(), text.size());
        port = ntohs(a->sin6_port);
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    ip = text.data();
}

enum class phase {
    idle,    // between requests: nothing of the next one yet
    reading, // a request's bytes are coming
    serving, // a worker has it
    closing, // refused: the response is sent, what still comes is dropped
};

// One client socket and the request being gathered on it. With a head of 100 bytes and a body of
// 20, head_size is 100 and need is 120, and bytes of `in` past 120 belong to the next request. The
// poller alone touches it, except between the push to ready_ and the push to returned_, when it is
// the worker's.
struct connection {
    int fd = -1;
    phase at = phase::idle;
    clock::time_point since = clock::now(); // when this phase began
    std::string in;                         // bytes read and not yet served
    std::size_t head_size = 0;              // of the request framed, in `in`
    std::size_t need = 0;                   // its head and body; 0 until its head is read
    std::string head;                       // its head as cpp-httplib is to read it
    std::size_t served = 0;                 // requests answered on it
    bool shut = false;                      // the peer has closed its side
    bool keep = false;                      // after serving: take the next request
    std::string remote_ip;
    int remote_port = -1;
    std::string local_ip;
    int local_port = -1;
};

// The request framed by the transport as cpp-httplib reads it: its head,
// then its body, from memory; the response goes to the socket.
class framed_stream final : public httplib::Stream {
  public:
    // body_ is a view into c.in, so that string must not change while the stream lives. It does
    // not, because a connection being served is out of epoll and the poller leaves it alone.
    framed_stream(const connection &c, std::chrono::milliseconds write_timeout)
        : c_(c), body_(std::string_view(c.in).substr(c.head_size, c.need - c.head_size)), write_(write_timeout)
    {
    }
    [[nodiscard]] bool is_readable() const override { return at_ < c_.head.size() + body_.size(); }
    [[nodiscard]] bool is_writable() const override { return true; }
    // One call gives bytes of the head or of the body, not of both: with a head of 90, a body of
    // 20 and a size of 64, the calls return 64, 26, 20 and then 0, which is the end. It does not
    // wait, since the whole request is in memory.
    ssize_t read(char *ptr, size_t size) override
    {
        const std::string_view from =
            at_ < c_.head.size() ? std::string_view(c_.head).substr(at_) : body_.substr(at_ - c_.head.size());
        const std::size_t n = std::min(size, from.size());
        std::memcpy(ptr, from.data(), n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        // One deadline covers the whole call and is looked at when the socket takes no more, so a
        // client that stops reading holds the worker for about write_ at the longest per call. The
        // result is the full size or -1, not a part.
        const auto deadline = clock::now() + write_;
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            pollfd p{c_.fd, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = c_.remote_ip;
        port = c_.remote_port;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = c_.local_ip;
        port = c_.local_port;
    }
    [[nodiscard]] socket_t socket() const override { return c_.fd; }

  private:
    const connection &c_;
    std::string_view body_;
    std::chrono::milliseconds write_;
    std::size_t at_ = 0;
};

// cpp-httplib's request handling, over the streams the transport frames:
// each accepted socket is handed to the transport at once.
class http_core final : public httplib::Server {
  public:
    std::function<void(int)> adopt;
    // Opens the protected process_request to the workers. closed comes back true when cpp-httplib
    // decides that the connection must end.
    bool serve(httplib::Stream &stream, bool close, bool &closed)
    {
        return process_request(stream, close, closed, nullptr);
    }

  private:
    // Despite its name it closes nothing: the descriptor now belongs to the transport, which
    // closes it in drop, in admit or in the destructor.
    bool process_and_close_socket(socket_t sock) override
    {
        adopt(sock);
        return true;
    }
};

// Runs each task on the thread that accepts: handing a socket on is quick.
class hand_on final : public httplib::TaskQueue {
  public:
    // Runs on the listening thread, so no cpp-httplib worker pool exists beside the transport's
    // own.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The connection that the worker on this thread is serving. work sets it around core_.serve, and
// convert reads it there, because cpp-httplib's handlers are not told which socket they answer.
thread_local const connection *current = nullptr;

} // namespace

// Gives the first header of that name. An absent header and an empty one both come back as an
// empty string; has_header tells them apart.
std::string request::header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return {};
}

bool request::has_header(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto &h) { return same_name(h.first, name); });
}

class transport::impl {
  public:
    explicit impl(const transport_settings &settings) : settings_(settings)
    {
        // Bodies in memory at once: a few, whatever the workers.
        bodies_ = std::size_t{8} * settings_.max_body;
        core_.new_task_queue = [] { return new hand_on; };
        // Called on the listening thread, which must not touch connections_. It leaves the
        // descriptor in adopted_, and the poller admits it once woken.
        core_.adopt = [this](int fd) {
            {
                const std::lock_guard lock(mutex_);
                adopted_.push_back(fd);
            }
            wake();
        };
        core_.set_payload_max_length(settings_.max_body);
        core_.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(settings_.idle).count());
        core_.set_keep_alive_max_count(settings_.keep_alive_requests);
        // route answers a std::exception itself; this takes what gets past it, such as a thrown
        // value of another type or an exception from check_.
        core_.set_exception_handler(
            [this](const httplib::Request &, httplib::Response &res, const std::exception_ptr &) { fail(res); });
        // cpp-httplib calls this for error statuses, also for those that a handler set on purpose.
        // A body already there is kept, and the standard refusal is written when there is none, as
        // for a path without a route.
        core_.set_error_handler([this](const httplib::Request &, httplib::Response &res) {
            if (res.body.empty() && refusal_) {
                response r;
                r.status = res.status;
                refusal_(r, {}, {});
                put(r, res);
            }
        });
        core_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (!check_) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            response r;
            // True from check_ means that it has answered: its response is sent and no route runs.
            // On false, whatever it wrote into r is discarded.
            if (!check_(convert(req), r)) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            put(r, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        // The eventfd sits in the same epoll set as the sockets, so another thread can end the
        // poller's wait by writing to it. It is non-blocking, so neither the write nor the read
        // can hang.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
    }
    impl(const impl &) = delete;
    impl &operator=(const impl &) = delete;
    impl(impl &&) = delete;
    impl &operator=(impl &&) = delete;
    // Closes the connections still open after run has returned. Until then the map keeps them
    // alive, so a worker's pointer stays good even if the poller has already left.
    ~impl()
    {
        for (auto &[fd, c] : connections_) {
            ::close(fd);
        }
        ::close(wake_);
        ::close(epoll_);
    }

    // Returns the port bound, or -1 on failure. Port 0 lets the system choose one, and the result
    // is then how the caller learns it.
    int bind(const std::string &host, int port)
    {
        return port == 0 ? core_.bind_to_any_port(host) : (core_.bind_to_port(host, port) ? port : -1);
    }

    // Replaces the earlier list. The headers are kept twice: cpp-httplib adds its copy to the
    // responses it writes, and refuse, which bypasses cpp-httplib, writes them from defaults_.
    void default_headers(header_list headers)
    {
        defaults_ = std::move(headers);
        // Ranges are not served (a HEAD would say they are).
        defaults_.emplace_back("Accept-Ranges", "none");
        httplib::Headers h;
        for (const auto &[name, value] : defaults_) {
            h.emplace(name, value);
        }
        core_.set_default_headers(h);
    }

    void route(const std::string &method, const std::string &pattern, handler h)
    {
        auto call = [this, h = std::move(h)](const httplib::Request &req, httplib::Response &res) {
            response r;
            try {
                h(convert(req), r);
            } catch (const std::exception &) {
                // The half-filled r is dropped, so the client gets a plain 500 and not part of an
                // answer.
                fail(res);
                return;
            }
            put(r, res);
        };
        if (method == "GET") {
            core_.Get(pattern, call);
        } else if (method == "POST") {
            core_.Post(pattern, call);
        } else if (method == "DELETE") {
            core_.Delete(pattern, call);
        }
    }

    std::function<bool(const request &, response &)> check_;
    // Called from the workers and from the poller, possibly at the same time, so what is set here
    // must bear that. When it is empty, refusals go out without a body from it.
    std::function<void(response &, const std::string &, const std::string &)> refusal_;

    void run()
    {
        std::thread poller([this] { poll_loop(); });
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < settings_.workers; ++k) {
            workers.emplace_back([this] { work(); });
        }
        // Blocks here until stop is called; the rest is the shutdown. quit_ is set under the mutex
        // so that a worker about to wait cannot miss it, and the workers finish what is in ready_
        // before they are joined. The last wake spares the poller the rest of its wait, which can
        // be up to a second.
        core_.listen_after_bind();
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        work_ready_.notify_all();
        for (std::thread &t : workers) {
            t.join();
        }
        wake();
        poller.join();
    }

    // Only ends the listening; run then winds down the threads on its own caller's thread.
    void stop() { core_.stop(); }

  private:
    void wake() const
    {
        const std::uint64_t one = 1;
        // Writes add up in the eventfd's counter, so several wakes may show as one event. This is
        // why the poller empties both queues at each turn. The result can be ignored: a write that
        // would block means that the counter is already non-zero.
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void fail(httplib::Response &res) const
    {
        response r;
        r.status = 500;
        if (refusal_) {
            // The message is a fixed one, and the exception's own text is not sent.
            refusal_(r, "zeroset serve: the request failed inside the server", {});
        }
        put(r, res);
    }

    static void put(const response &r, httplib::Response &res)
    {
        res.status = r.status;
        for (const auto &[name, value] : r.headers) {
            res.set_header(name, value);
        }
        // A body is passed on only with a content type; without one it is left out.
        if (!r.content_type.empty()) {
            res.set_content(r.body, r.content_type);
        }
    }

    static request convert(const httplib::Request &req)
    {
        request r;
        r.method = req.method;
        r.path = req.path;
        // Match 0 is the whole path, so the captured groups start at 1: the pattern /x/(\d+) on
        // /x/42 gives "42". In check_ nothing has been matched yet, and the list is empty.
        for (std::size_t k = 1; k < req.matches.size(); ++k) {
            r.matches.push_back(req.matches[k].str());
        }
        r.body = req.body;
        for (const auto &[name, value] : req.headers) {
            r.headers.emplace_back(name, value);
        }
        if (current != nullptr) {
            const int fd = current->fd;
            const bool shut = current->shut;
            // Looks at the socket anew at each call, so a long handler can notice a client that
            // leaves. It holds the descriptor's number and not the connection, and a number is
            // reused after closing, so it is meaningful only while this request is being served.
            r.client_gone = [fd, shut] { return shut || peer_closed(fd); };
        } else {
            r.client_gone = [] { return false; };
        }
        return r;
    }

    // The workers: each serves one framed request at a time.
    void work()
    {
        for (;;) {
            connection *c = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [this] { return quit_ || !ready_.empty(); });
                // Leaves only when the queue is empty: after quit_ is set, requests already framed
                // are still served.
                if (ready_.empty()) {
                    return;
                }
                c = ready_.front();
                ready_.pop_front();
            }
            current = c;
            framed_stream stream(*c, settings_.write);
            bool closed = false;
            // With keep_alive_requests at 100 and served at 99, this is the last request. It is
            // decided before serving so that cpp-httplib can say in the response that the
            // connection closes.
            const bool close = c->shut || c->served + 1 >= settings_.keep_alive_requests;
            const bool written = core_.serve(stream, close, closed);
            current = nullptr;
            c->keep = written && !closed && !close;
            {
                const std::lock_guard lock(mutex_);
                // From here the poller may destroy the connection, so c must not be used after
                // this line.
                returned_.push_back(c);
            }
            wake();
        }
    }

    void poll_loop()
    {
        std::array<epoll_event, 64> events{};
        for (;;) {
            // Runs before the wait, since it both closes what is overdue and says how long the
            // wait may be.
            const int timeout = expire();
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
            for (int k = 0; k < n; ++k) {
                const int fd = events.at(static_cast<std::size_t>(k)).data.fd;
                if (fd == wake_) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                    continue;
                }
                // Looked up by number because an earlier event may have dropped the connection. A
                // new socket that got the same number is not in the map until admit, which runs
                // after these events, so it cannot receive an old event.
                if (const auto it = connections_.find(fd); it != connections_.end()) {
                    readable(*it->second);
                }
            }
            std::vector<int> adopted;
            std::vector<connection *> returned;
            bool quit = false;
            {
                // The queues are emptied under the lock and worked through outside it. back can
                // reach frame, which takes mutex_ itself, and would deadlock if it were still
                // held.
                const std::lock_guard lock(mutex_);
                adopted.swap(adopted_);
                returned.assign(returned_.begin(), returned_.end());
                returned_.clear();
                quit = quit_;
            }
            // Returned connections come before new ones, so the places they free or make available
            // count when admit looks at the cap.
            for (connection *c : returned) {
                back(*c);
            }
            for (const int fd : adopted) {
                admit(fd);
            }
            if (quit) {
                return;
            }
        }
    }

    void watch(const connection &c) const
    {
        // Without EPOLLET the events are level-triggered: input left in the socket is reported
        // again, also when a connection is added back after serving. readable depends on this when
        // it stops at its limit with bytes still waiting.
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.fd = c.fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
    }

    // The connection is destroyed by the erase, so the caller's reference is dead afterwards.
    // Removing a socket that epoll no longer watches merely fails, as after serving.
    void drop(connection &c)
    {
        release(c);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        connections_.erase(c.fd);
    }

    void release(connection &c)
    {
        // Gives back the room that read_head took for the body. Clearing need makes a second call
        // do nothing, so refuse followed later by drop does not count it twice.
        if (c.need > c.head_size) {
            held_ -= c.need - c.head_size;
        }
        c.need = 0;
        c.head_size = 0;
        c.head.clear();
    }

    // A new connection; at the cap, the one that has waited longest for
    // its request makes room, or the new one hears 503 when every one is
    // being served.
    void admit(int fd)
    {
        if (connections_.size() >= settings_.max_connections) {
            connection *oldest = nullptr;
            for (auto &[other, c] : connections_) {
                // One being served cannot make room, because a worker still holds a pointer to it.
                const bool waiting = c->at == phase::idle || c->at == phase::reading || c->at == phase::closing;
                if (waiting && (oldest == nullptr || c->since < oldest->since)) {
                    oldest = c.get();
                }
            }
            if (oldest == nullptr) {
                // A connection that is not in the map, just enough for refuse to send on. With now
                // set, refuse leaves it alone after the answer, and the socket is closed at once.
                connection refused;
                refused.fd = fd;
                refuse(refused, 503, "zeroset serve: every connection it takes is being served; try again", {}, true);
                ::close(fd);
                return;
            }
            // Only a client in the middle of a request is told why: an idle one has asked nothing,
            // and a closing one has its answer already.
            if (oldest->at == phase::reading) {
                refuse(*oldest, 503, "zeroset serve: it holds as many connections as it takes; try again", {}, true);
            }
            drop(*oldest);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto c = std::make_unique<connection>();
        c->fd = fd;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            address_of(address, c->remote_ip, c->remote_port);
        }
        // getpeername overwrote size with the length of its address, so it is set again for the
        // second call.
        size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            address_of(address, c->local_ip, c->local_port);
        }
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        watch(*c);
        connections_.emplace(fd, std::move(c));
    }

    // A connection that a worker has served.
    void back(connection &c)
    {
        // Bytes after the served request are the start of the next one and stay in `in`. The erase
        // needs c.need, so it comes before release sets that to 0.
        ++c.served;
        // An idle connection keeps no room for the body it sent.
        c.in.erase(0, c.need);
        c.in.shrink_to_fit();
        release(c);
        if (!c.keep) {
            drop(c);
            return;
        }
        c.at = c.in.empty() ? phase::idle : phase::reading;
        c.since = clock::now();
        // Watching comes before framing, because frame takes a connection with a complete request
        // out of epoll. The other way round, the poller would watch a socket that a worker has.
        // The call to frame is needed here since a request already in memory causes no event.
        watch(c);
        frame(c);
    }

    void readable(connection &c)
    {
        for (;;) {
            std::size_t want = buffer_.size();
            if (c.at != phase::closing) {
                // Before the head is framed, one byte more than max_head is let in, so that frame
                // can see that the limit is passed: with 8192 it reads up to 8193. Afterwards the
                // limit is the request's own end, so a client cannot fill memory with further
                // requests.
                const std::size_t most = c.need != 0 ? c.need : settings_.max_head + 1;
                if (c.in.size() >= most) {
                    break;
                }
                want = std::min(want, most - c.in.size());
            }
            const ssize_t n = ::recv(c.fd, buffer_.data(), want, MSG_DONTWAIT);
            if (n == 0) {
                // The peer may have sent a complete request before closing its side. frame below
                // then still hands it to a worker, which answers and closes.
                c.shut = true;
                break;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    break;
                }
                drop(c);
                return;
            }
            if (c.at != phase::closing) {
                c.in.append(buffer_.data(), static_cast<std::size_t>(n));
            }
        }
        if (c.at == phase::idle && !c.in.empty()) {
            c.at = phase::reading;
            // The time for a request runs from its first bytes and is not renewed by later ones,
            // so sending slowly does not extend it.
            c.since = clock::now();
        }
        if (c.at != phase::closing) {
            frame(c);
        }
        // A request cut short, or none: nobody is left to answer.
        if (c.shut && c.at != phase::serving) {
            drop(c);
        }
    }

    // Reads the head of the request in `c.in` once it is all there, refuses
    // what cpp-httplib would take wrongly or too late, and hands a complete
    // request to a worker.
    void frame(connection &c)
    {
        if (c.at == phase::serving || c.at == phase::closing) {
            return;
        }
        if (c.need == 0) {
            // Empty lines before a request are allowed, and skipped.
            const std::size_t start = c.in.find_first_not_of("\r\n");
            c.in.erase(0, start == std::string::npos ? c.in.size() : start);
            if (c.in.empty()) {
                c.at = phase::idle;
                return;
            }
            const std::size_t end = c.in.find("\r\n\r\n");
            // end + 4 is the size of the head with its blank line. While that line is missing and
            // `in` is within max_head, the method returns and waits for more bytes.
            if (end == std::string::npos || end + 4 > settings_.max_head) {
                if (c.in.size() > settings_.max_head) {
                    refuse(c, 431,
                           "the request line and headers are larger than this server takes: at most " +
                               std::to_string(settings_.max_head) + " bytes",
                           {});
                }
                return;
            }
            // The part passed ends with the last header's line break and leaves out the blank
            // line, so in read_head the search for a line's end finds one.
            if (!read_head(c, std::string_view(c.in).substr(0, end + 2))) {
                return;
            }
            c.head_size = end + 4;
        }
        if (c.in.size() >= c.need) {
            // The phase and the epoll set are changed before the push, since after it a worker may
            // already be using the connection. Bytes beyond need may be in `in`; back deals with
            // them.
            c.at = phase::serving;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
            {
                const std::lock_guard lock(mutex_);
                ready_.push_back(&c);
            }
            work_ready_.notify_one();
        }
    }

    // The head's checks; sets c.need and c.head. False when refused.
    bool read_head(connection &c, std::string_view head)
    {
        std::vector<std::string_view> lengths;
        std::size_t hosts = 0;
        std::size_t origins = 0;
        bool expect = false;
        std::string kept;
        kept.reserve(head.size() + 2);
        // The request line goes into kept unchanged and unchecked; cpp-httplib parses it later.
        std::size_t at = head.find("\r\n") + 2;
        kept.append(head.substr(0, at));
        while (at < head.size()) {
            const std::size_t end = head.find("\r\n", at);
            const std::string_view line = head.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            // Refuses a line with no colon, an empty name, a space or tab before the colon, and a
            // line that continues the one before it. Two readers could take such lines differently
            // and disagree on where the request ends.
            if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t' ||
                line[colon - 1] == ' ' || line[colon - 1] == '\t') {
                refuse(c, 400, "a header line of the request is malformed: \"" + std::string(line.substr(0, 80)) + "\"",
                       {});
                return false;
            }
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = trimmed(line.substr(colon + 1));
            // The end of a body is found by counting bytes, so a chunked one could not be framed
            // here.
            if (same_name(name, "Transfer-Encoding")) {
                refuse(c, 411,
                       "a body is taken with Content-Length only, not with Transfer-Encoding: " + std::string(value),
                       "Transfer-Encoding");
                return false;
            }
            if (same_name(name, "Content-Encoding") && !same_name(value, "identity")) {
                refuse(c, 415,
                       "a body is taken as it is, not encoded: Content-Encoding " + std::string(value) + " is refused",
                       "Content-Encoding");
                return false;
            }
            // "5, 5" gives from = 0 and "5", from = 2 and "5", then from = 5, which is past the
            // end. "5," or an empty value adds an empty entry, which is refused below. Repeated
            // headers add to the same list.
            if (same_name(name, "Content-Length")) {
                // "5, 5" is one length said twice.
                for (std::size_t from = 0; from <= value.size();) {
                    const std::size_t comma = std::min(value.find(',', from), value.size());
                    lengths.push_back(trimmed(value.substr(from, comma - from)));
                    from = comma + 1;
                }
            }
            hosts += same_name(name, "Host") ? 1 : 0;
            origins += same_name(name, "Origin") ? 1 : 0;
            expect = expect || (same_name(name, "Expect") && same_name(value, "100-continue"));
            // Ranges are not served: a response is the whole resource, never
            // larger than it; the transport says 100 Continue itself.
            if (same_name(name, "Range") || same_name(name, "If-Range") || same_name(name, "Expect")) {
                continue;
            }
            kept.append(line);
            kept.append("\r\n");
        }
        kept.append("\r\n");
        // Code that looks up a header takes the first of its name, so a second Host or Origin
        // would go unnoticed.
        if (hosts > 1 || origins > 1) {
            const char *which = hosts > 1 ? "Host" : "Origin";
            refuse(c, 400, std::string("the request has more than one ") + which + " header", which);
            return false;
        }
        std::size_t length = 0;
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            const std::string_view v = lengths[k];
            // Eighteen digits are below 10^18 and fit 64 bits, so stoull cannot overflow. Repeated
            // lengths are compared as text: 5 and 05 count as different. Without the header the
            // list is empty and length stays 0.
            const bool digits = !v.empty() && v.size() <= 18 &&
                                std::all_of(v.begin(), v.end(), [](char d) { return d >= '0' && d <= '9'; });
            if (!digits || (k > 0 && v != lengths.front())) {
                refuse(c, 400, "the request's Content-Length is not one number of bytes", "Content-Length");
                return false;
            }
            length = std::stoull(std::string(v));
        }
        if (length > settings_.max_body) {
            refuse(c, 413, {}, {});
            return false;
        }
        // The room is taken for the length announced, before the body arrives, so many started
        // uploads cannot together outgrow it. With max_body at 100, bodies_ is 800: at 750 held, a
        // body of 60 is refused and one of 50 is taken.
        if (held_ + length > bodies_) {
            refuse(c, 503, "zeroset serve: it is reading as many request bodies as it holds at once; try again", {});
            return false;
        }
        held_ += length;
        c.head = std::move(kept);
        // The 2 is the blank line that head leaves out: 98 + 2 + 20 gives 120. head is a view into
        // c.in, which the reserve below may move, so head must not be read after it.
        c.need = head.size() + 2 + length;
        c.in.reserve(c.need);
        // The interim answer is needed only while part of the body is missing, as a client that
        // sent Expect may hold it back until told to go on.
        if (expect && c.in.size() < c.need) {
            constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(c.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return true;
    }

    // Answers with a refusal and closes: what the client still sends is
    // read and dropped for a moment, so that it hears the answer.
    void refuse(connection &c, int status, const std::string &message, const std::string &field, bool now = false)
    {
        // Writes the response itself, since no cpp-httplib request exists at this point. Without
        // refusal_ the body stays as a new response has it. The send does not wait, because the
        // poller has other connections to attend to.
        response r;
        r.status = status;
        if (refusal_) {
            refusal_(r, message, field);
        }
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        for (const auto &[name, value] : defaults_) {
            text.append(name).append(": ").append(value).append("\r\n");
        }
        if (status == 503) {
            text += "Retry-After: 1\r\n";
        }
        text += "Content-Type: " + r.content_type + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                "\r\nConnection: close\r\n\r\n" + r.body;
        [[maybe_unused]] const ssize_t n = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(c.fd, SHUT_WR);
        // With now set, the caller closes the socket straight away and the connection's state is
        // left to it.
        if (now) {
            return;
        }
        // The room for the body is freed at once, while the connection stays watched so that
        // readable can drain it. Closing with unread input can make TCP reset the connection, and
        // the client could then lose the answer. expire ends this phase after one second.
        release(c);
        c.in.clear();
        c.at = phase::closing;
        c.since = clock::now();
    }

    // Closes what has waited too long; the milliseconds until the next
    // deadline, for the wait.
    int expire()
    {
        const auto now = clock::now();
        auto next = now + std::chrono::seconds(1);
        // Collected first and handled after the loop, because drop erases from connections_ and
        // would upset the iteration.
        std::vector<connection *> late;
        for (auto &[fd, c] : connections_) {
            clock::duration limit{};
            switch (c->at) {
            case phase::idle:
                limit = settings_.idle;
                break;
            case phase::reading:
                limit = settings_.request;
                break;
            case phase::closing:
                limit = std::chrono::seconds(1);
                break;
            case phase::serving:
                // Continues the loop over connections: a request being served has no deadline
                // here, however long its handler takes.
                continue;
            }
            if (now - c->since >= limit) {
                late.push_back(c.get());
            } else {
                next = std::min(next, c->since + limit);
            }
        }
        for (connection *c : late) {
            // A request that is late hears 408 and moves to closing, where it gets its last
            // second. Idle and closing connections are dropped without a word.
            if (c->at == phase::reading) {
                refuse(*c, 408,
                       "the request did not arrive within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings_.request).count()) +
                           " s",
                       {});
            } else {
                drop(*c);
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        // The conversion cuts off fractions, so 0.4 ms would become 0 and the poller would spin
        // without waiting; 1 is the least. An idle limit of 5 s with 4.7 s gone gives about 300.
        return static_cast<int>(std::clamp<std::int64_t>(wait, 1, 1000));
    }

    transport_settings settings_;
    header_list defaults_;
    http_core core_;
    int epoll_ = -1;
    int wake_ = -1;
    // Compared with held_, which only the poller reads and changes, so neither needs the mutex.
    std::size_t bodies_ = 0;
    // One buffer of 65536 bytes is enough for the connections together, as a single thread reads
    // them and copies out what it keeps.
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16U); // the poller's reads
    std::size_t held_ = 0; // bytes of the bodies framed and not yet served
    // The poller's alone, but for those a worker serves.
    std::unordered_map<int, std::unique_ptr<connection>> connections_;
    // Guards adopted_, ready_, returned_ and quit_. The queues hold plain pointers, which stay
    // good because each connection is on the heap behind a unique_ptr and is erased only by the
    // poller.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::vector<int> adopted_;
    std::deque<connection *> ready_;
    std::deque<connection *> returned_;
    bool quit_ = false;
};

transport::transport(const transport_settings &settings) : impl_(std::make_unique<impl>(settings)) {}

// Defined here and not in the class, because destroying the unique_ptr needs the complete impl.
transport::~transport() = default;

int transport::bind(const std::string &host, int port)
{
    return impl_->bind(host, port);
}

void transport::default_headers(header_list headers)
{
    impl_->default_headers(std::move(headers));
}

void transport::route(const std::string &method, const std::string &pattern, handler h)
{
    impl_->route(method, pattern, std::move(h));
}

// check runs on the worker threads before routing, several at once when there are several workers.
// It returns true when it has filled the response itself.
void transport::before(std::function<bool(const request &, response &)> check)
{
    impl_->check_ = std::move(check);
}

// body fills in a refusal from a message and a field, either of which may be empty: a body that is
// too large, or an error from cpp-httplib, comes with the status alone.
void transport::refusals(std::function<void(response &, const std::string &, const std::string &)> body)
{
    impl_->refusal_ = std::move(body);
}

// Returns after stop, once the workers and the poller have been joined.
void transport::run()
{
    impl_->run();
}

void transport::stop()
{
    impl_->stop();
}

} // namespace zeroset::serve
