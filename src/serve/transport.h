// The server's one door to HTTP: the connections, their timeouts and limits,
// and the framing of each request, over cpp-httplib. The API sees only the
// types here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeroset::serve {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct request {
    std::string method;
    std::string path;
    std::vector<std::string> matches; // the groups of the route's pattern
    std::string_view body;            // valid while the handler runs
    header_list headers;
    // The first header of that name (in any case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool has_header(std::string_view name) const;
    // Whether the client has closed its side of the connection. A client
    // that half-closes after sending its request looks the same as one that
    // has gone.
    std::function<bool()> client_gone;
};

struct response {
    int status = 200;
    std::string body;
    std::string content_type;
    header_list headers;
};

using handler = std::function<void(const request &, response &)>;

struct transport_settings {
    std::size_t max_body = std::size_t{8} << 20U;  // bytes of a request body
    std::size_t max_head = std::size_t{16} << 10U; // bytes of a request line and its headers
    // A connection without a request for this long is closed.
    std::chrono::milliseconds idle{5000};
    // From a request's first byte to its last: a slower one gets 408.
    std::chrono::milliseconds request{10000};
    // A response that the client does not take for this long is given up.
    std::chrono::milliseconds write{5000};
    std::size_t max_connections = 512; // beyond: the oldest waiting one is closed
    std::size_t workers = 8;           // requests served at once
    std::size_t keep_alive_requests = 100;
};

class transport {
  public:
    explicit transport(const transport_settings &settings);
    transport(const transport &) = delete;
    transport &operator=(const transport &) = delete;
    transport(transport &&) = delete;
    transport &operator=(transport &&) = delete;
    ~transport();

    // The port listened on (port 0: any free one), or -1 when it cannot be.
    int bind(const std::string &host, int port);
    // Headers of every response, the transport's own refusals too.
    void default_headers(header_list headers);
    void route(const std::string &method, const std::string &pattern, handler h);
    // Called before routing: returns true when it has answered (a refusal).
    void before(std::function<bool(const request &, response &)> check);
    // Fills the body of a refusal of status `res.status`: the message (empty
    // for the status's own) and the header or field it concerns.
    void refusals(std::function<void(response &res, const std::string &message, const std::string &field)> body);
    // Serves until stop().
    void run();
    void stop();

  private:
    class impl;
    std::unique_ptr<impl> impl_;
};

} // namespace zeroset::serve
