/*
 * Serves the page and the JSON API on one address, turning command-line options into limits, a
 * transport and a set of request handlers. run_serve binds the port first, because the handlers
 * compare Host and Origin with the port really in use, then registers the routes and blocks until
 * the transport stops. A request passes the Host, Origin and Content-Type check before its route
 * runs; its body is then read into a job, started as a search, and either waited for on the same
 * connection or followed later by ID. The handlers share one collection of searches. A separate
 * thread waits for the stop signals, and ends the searches before it stops the transport.
 */
#include "job.h"
#include "page.h"
#include "searches.h"
#include "sent_file.h"
#include "serve.h"
#include "statement.h"
#include "transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <thread>

extern char **environ; // NOLINT(readability-redundant-declaration): posix_spawnp passes it on

namespace zeroset::serve {

namespace {

constexpr const char *json_type = "application/json";

void send_json(response &res, int status, const nlohmann::ordered_json &body)
{
    res.status = status;
    res.body = cli::json_text(body);
    res.content_type = json_type;
}

void send_refusal(response &res, const refusal &r)
{
    // Both statuses mean that running searches hold what this one needs, a free place (429) or
    // memory (507), so the same request may succeed once one of them ends. Other refusals would be
    // repeated unchanged and carry no such header.
    if (r.status() == 429 || r.status() == 507) {
        res.headers.emplace_back("Retry-After", "1");
    }
    send_json(res, r.status(), error_json(r.what(), r.field()));
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for a negative value, which
    // a byte above 127 becomes where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_loopback(const std::string &host)
{
    // The result decides two things: whether localhost is accepted as a further Host name, and
    // whether run_serve leaves out its warning about other machines.
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The host as it stands in a URL and a Host header.
std::string url_host(const std::string &host)
{
    // A colon occurs only in an IPv6 address, which needs brackets to keep it apart from the port:
    // ::1 on port 8080 is written [::1]:8080.
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string content_type(std::string_view name)
{
    // The names are those of the built-in page files. Since the responses also carry nosniff, a
    // browser will not guess a better type, so a script or style sheet with an ending not listed
    // here would be refused as application/octet-stream.
    if (name.ends_with(".html")) {
        return "text/html; charset=utf-8";
    }
    if (name.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (name.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    if (name.ends_with(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

struct settings {
    std::string host = "127.0.0.1";
    int port = 8080;
    bool open = false;
    // Kept as text such as 8M while the options are parsed; run_serve converts it, and memory
    // likewise, into the byte counts in limits, which are what the handlers read.
    std::string max_body = "8M";
    std::string memory; // empty: the library's default budget
    limits limits;
};

class server {
  public:
    // The port is the one that bind returned and not s.port, which is 0 when any free port was
    // asked for.
    server(const settings &s, int port) : limits_(s.limits), searches_(s.limits)
    {
        const std::string where = url_host(lower(s.host)) + ":" + std::to_string(port);
        hosts_.push_back(where);
        if (is_loopback(s.host)) {
            hosts_.push_back("localhost:" + std::to_string(port));
        }
        // Clients leave the port out of Host and Origin when it is 80, the default of http, so the
        // bare host has to match as well.
        if (port == 80) {
            hosts_.push_back(url_host(lower(s.host)));
        }
    }

    void routes(transport &http)
    {
        // The policy lets the page load scripts, styles and connections from this server alone and
        // blocks inline scripts and styles, so whatever is added to the page must be a file of its
        // own among page_files.
        http.default_headers({
            {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                                        "data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                        "frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cache-Control", "no-store"},
        });
        // check returns true once it has written a refusal itself, and false to let the request go
        // on to its route.
        http.before([this](const request &req, response &res) { return check(req, res); });
        // These are the refusals that arise in the transport and not in a handler. The status is
        // already set in the response; an empty message is replaced by the default text for that
        // status.
        http.refusals([this](response &res, const std::string &message, const std::string &field) {
            send_json(res, res.status, error_json(message.empty() ? default_message(res.status) : message, field));
        });
        for (const page_file &file : page_files()) {
            const std::string path = file.name == "index.html" ? "/" : "/" + std::string(file.name);
            // The file is captured by value because the handler runs long after this loop, and its
            // variable, are gone.
            http.route("GET", path, [file](const request &, response &res) {
                res.body = std::string(file.body);
                res.content_type = content_type(file.name);
            });
        }
        http.route("GET", "/api/limits",
                   [this](const request &, response &res) { send_json(res, 200, limits_json()); });
        http.route("POST", "/api/read", [this](const request &req, response &res) {
            // A refused input comes back as a status and body inside the reply, whereas
            // marked_file throws its refusal, which is why the mark route below has a catch and
            // this one has none.
            reply r = read_table(req.body, limits_);
            res.status = r.status;
            res.body = std::move(r.body);
            res.content_type = json_type;
        });
        http.route("POST", "/api/mark", [this](const request &req, response &res) {
            try {
                marked copy = marked_file(req.body, limits_);
                res.body = std::move(copy.body);
                res.content_type = std::move(copy.content_type);
            } catch (const refusal &r) {
                send_refusal(res, r);
            }
        });
        http.route("POST", "/api/find", [this](const request &req, response &res) { find(req, res); });
        http.route("POST", "/api/reconcile", [this](const request &req, response &res) { reconcile(req, res); });
        http.route("POST", "/api/searches", [this](const request &req, response &res) { start(req, res); });
        // The parentheses capture the ID, which follow and marked_ledger read as matches.at(0).
        // The pattern takes lower-case hexadecimal digits only.
        http.route("GET", R"(/api/searches/([0-9a-f]+))",
                   [this](const request &req, response &res) { follow(req, res, false); });
        http.route("DELETE", R"(/api/searches/([0-9a-f]+))",
                   [this](const request &req, response &res) { follow(req, res, true); });
        http.route("GET", R"(/api/searches/([0-9a-f]+)/marked)",
                   [this](const request &req, response &res) { marked_ledger(req, res); });
    }

    // Before the server stops: its searches' waiting connections end then.
    void stop_all() { searches_.stop_all("the server stopped"); }

  private:
    [[nodiscard]] std::string default_message(int status) const
    {
        switch (status) {
        case 404:
            return "no such page or resource on this server";
        case 413:
            return "the request is larger than this server takes: at most " +
                   cli::format_bytes(static_cast<double>(limits_.max_body)) + " (zeroset serve --max-body)";
        case 405:
            return "this resource does not take that method";
        default:
            return "zeroset serve: the request was refused with status " + std::to_string(status);
        }
    }

    // Refuses what another site, or a name that is not this server's, sends.
    bool check(const request &req, response &res) const
    {
        // The comparison includes the port and ignores case. A page under a foreign name that
        // resolves to this machine still sends that foreign name as Host, so it fails here
        // although its connection arrived.
        const std::string host = lower(req.header("Host"));
        if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
            send_json(res, 403,
                      error_json("the Host header names " + cli::quote_value(host) + ", not this server (http://" +
                                     hosts_.front() + "/)",
                                 "Host"));
            return true;
        }
        // A missing Origin is let through, since command-line clients do not send one.
        if (req.has_header("Origin")) {
            const std::string origin = lower(req.header("Origin"));
            const bool own = origin.starts_with("http://") &&
                             std::find(hosts_.begin(), hosts_.end(), origin.substr(7)) != hosts_.end();
            if (!own) {
                send_json(res, 403,
                          error_json("a request from another site (Origin " + cli::show_value(origin) + ") is refused",
                                     "Origin"));
                return true;
            }
        }
        if (req.method == "POST" && req.path.starts_with("/api/")) {
            std::string type = lower(req.header("Content-Type"));
            // Parameters and the blanks before them are dropped: "Application/JSON ;
            // charset=utf-8" becomes application/json. For a value with no semicolon, find gives
            // npos and substr keeps it all; for one of blanks only, npos + 1 is 0 and erase
            // empties it.
            type = type.substr(0, type.find(';'));
            type.erase(type.find_last_not_of(" \t") + 1);
            // An HTML form cannot send this type, and a script of another site needs a preflight
            // request before it may, so the rule also keeps foreign pages from posting here.
            if (type != json_type) {
                send_json(res, 415,
                          error_json("the body must be JSON, sent with Content-Type: application/json, not " +
                                         cli::quote_value(req.header("Content-Type")),
                                     "Content-Type"));
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] nlohmann::ordered_json limits_json()
    {
        nlohmann::ordered_json j;
        j["max_body"] = limits_.max_body;
        j["max_values"] = limits_.max_values;
        j["searches"] = limits_.max_searches;
        j["time_limit"] = limits_.time_limit;
        j["abandoned"] = limits_.abandoned;
        j["kept"] = limits_.kept;
        j["memory"] = limits_.memory;
        // Unlike the configured limits above, these two are read at the moment of the request and
        // may differ on the next one.
        j["running"] = searches_.running();
        j["memory_held"] = searches_.held();
        return j;
    }

    // POST /api/find: the answer on this connection, as zeroset find --json
    // prints it; the search stops when the client closes the connection.
    void find(const request &req, response &res)
    {
        std::shared_ptr<search> s;
        try {
            // Reading the body and starting the search can both throw a refusal, so both stand
            // inside the try. The false says that the search is not followed: it is answered on
            // this connection.
            s = searches_.start(read_job(req.body, limits_), false);
        } catch (const refusal &r) {
            send_refusal(res, r);
            return;
        }
        answer(s, req, res);
    }

    // POST /api/reconcile: as zeroset reconcile --json answers, on this
    // connection, or followed as POST /api/searches is.
    void reconcile(const request &req, response &res)
    {
        std::shared_ptr<search> s;
        try {
            statement_body body = read_statement_body(req.body, limits_);
            // Only the work member is moved from, so body.follow can still be read on the next
            // line.
            s = searches_.start(std::move(body.work), body.follow);
            if (body.follow) {
                // A followed search is answered at once with 202, and Location tells the client
                // where to ask for progress; one that is not followed falls through to answer
                // below.
                res.headers.emplace_back("Location", "/api/searches/" + s->id());
                send_json(res, 202, s->state());
                return;
            }
        } catch (const refusal &r) {
            send_refusal(res, r);
            return;
        }
        answer(s, req, res);
    }

    // The search's answer on the connection that asked for it; a client that
    // goes away stops it.
    static void answer(const std::shared_ptr<search> &s, const request &req, response &res)
    {
        std::optional<outcome> done;
        // wait_for gives an empty optional while the search runs, so the connection is looked at
        // about every 100 ms. A stop does not leave the loop: the worker stays until the search
        // delivers its outcome, and stop may be called again on each further round.
        while (!(done = s->wait_for(std::chrono::milliseconds(100)))) {
            if (req.client_gone()) {
                s->stop("the client went away");
            }
        }
        res.status = done->status;
        res.body = done->body;
        res.content_type = json_type;
    }

    // POST /api/searches: a search followed by GET /api/searches/ID.
    void start(const request &req, response &res)
    {
        try {
            // The local pointer ends with this call; later requests reach the search by its ID
            // through searches_.
            const std::shared_ptr<search> s = searches_.start(read_job(req.body, limits_), true);
            res.headers.emplace_back("Location", "/api/searches/" + s->id());
            send_json(res, 202, s->state());
        } catch (const refusal &r) {
            send_refusal(res, r);
        }
    }

    // GET shows where a search stands; DELETE stops it (its answer then says
    // how far it proved).
    void follow(const request &req, response &res, bool stop)
    {
        const std::shared_ptr<search> s = searches_.find(req.matches.at(0));
        if (!s) {
            send_json(res, 404,
                      error_json("no search " + req.matches.at(0) + " on this server: unknown, or finished more than " +
                                     nlohmann::json(limits_.kept).dump() + " s ago",
                                 {}));
            return;
        }
        if (stop) {
            s->stop("a stop was asked");
            // The result of the wait is ignored on purpose: if the search has not ended within the
            // second, the reply is still 200 and shows the state it is in.
            s->wait_for(std::chrono::seconds(1)); // a stop is honoured within about 100 ms
        }
        send_json(res, 200, s->state());
    }

    // GET /api/searches/ID/marked: the ledger of a finished statement as
    // zeroset reconcile --mark writes it, each invoice beside its payment.
    void marked_ledger(const request &req, response &res)
    {
        const std::shared_ptr<search> s = searches_.find(req.matches.at(0));
        // Three cases end in the same 404: an unknown or forgotten ID, a search still running, and
        // a finished one whose outcome has no marked ledger. The status alone does not tell them
        // apart, hence the long message.
        const std::optional<outcome> done = s ? s->done() : std::nullopt;
        if (!done || done->marked.empty()) {
            send_json(res, 404,
                      error_json("no marked ledger of search " + req.matches.at(0) +
                                     " on this server: it is no statement of a table (CSV, TSV or a workbook) that "
                                     "has finished, or it finished more than " +
                                     nlohmann::json(limits_.kept).dump() + " s ago",
                                 {}));
            return;
        }
        res.body = done->marked;
        res.content_type = done->marked_type;
    }

    limits limits_;
    // Handlers on several workers use this at once and take no lock around it, while limits_ and
    // hosts_ are only read after construction.
    searches searches_;
    std::vector<std::string> hosts_; // what the Host header may say, lower case
};

// The figures in this text are written by hand, so a change to a default or a time limit elsewhere
// has to be repeated here.
constexpr const char *serve_footer = R"(Limits (each an option above): a request body of at most --max-body bytes (413
beyond), at most --max-values values (413), at most --searches searches
running at once (others refused with 429 and Retry-After: 1, never queued), at
most --time-limit seconds a search (it then stops and says how far it proved),
and --memory for the tables of all running searches together (each planned
within what the others leave; 507 when nothing fits). A followed search (POST
/api/searches) that nobody asks about for 10 s is stopped; a finished one is
kept 5 minutes (at most 64). A client that closes its connection during POST
/api/find stops its search. A connection waiting for a request is closed after
5 s, a request must arrive within 10 s (408), and at most 512 connections are
held (the longest waiting makes room).

Safety: only 127.0.0.1 unless --host is given; a request whose Host header is
not this server's address (DNS rebinding), or whose Origin is another site's,
is refused with 403; the API takes Content-Type: application/json only (415).
Nothing is fetched from the network: the page is inside the executable.

The API and its answers: docs/serve.md.

Example:
  zeroset serve --open        then drop a ledger (CSV, TSV or a workbook) on the page)";

// The connections and requests the server takes: a worker for each search
// waited for on its connection and a few for the rest, and connections
// within what the process may open, searches' files beside them.
transport_settings transport_for(const limits &l)
{
    transport_settings t;
    t.max_body = l.max_body;
    // An unfollowed search occupies its worker until it ends. With the default of 4 searches there
    // are 8 workers, so 4 remain for the page, progress requests and stops even when every search
    // is waited for.
    t.workers = l.max_searches + 4;
    rlimit files{};
    // Half of the soft limit is the ceiling: with 256 open files allowed, at most 128 connections
    // are held. An unlimited or unreadable limit leaves the transport's own default.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        t.max_connections = std::min<std::size_t>(t.max_connections, files.rlim_cur / 2);
    }
    return t;
}

// SIGINT and SIGTERM stop the server; every thread started after this has
// them blocked, and one waits for them, and for SIGUSR1, which ends it when
// the server stopped otherwise.
sigset_t stop_signals()
{
    // The same set serves for blocking and for sigwait, which requires its signals to be blocked;
    // a signal added here takes part in both.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

// Opens the default browser on `url`: xdg-open with the URL as its only
// argument, no shell in between.
void open_browser(const std::string &url, std::ostream &err)
{
    std::string program = "xdg-open";
    std::string argument = url;
    // posix_spawnp wants writable char pointers, so the arguments live in std::string objects and
    // not in literals; the final nullptr ends the list.
    std::array<char *, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // Children are not waited for: the kernel reaps them.
    std::signal(SIGCHLD, SIG_IGN);
    // posix_spawnp returns the error number itself and does not report through errno, so that
    // value goes to strerror. A failure only prints the URL, and the server carries on.
    if (const int failed = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); failed != 0) {
        err << "zeroset serve: cannot start xdg-open to open the page: " << std::strerror(failed) << "; open " << url
            << " yourself\n";
    }
}

} // namespace

int run_serve(const std::vector<std::string> &args, const cli::environment &env)
{
    settings s;
    CLI::App app{"A page on this machine to find the rows of a file that add up to a target, and the HTTP API "
                 "behind it.",
                 "zeroset serve"};
    app.add_option("--port", s.port, "The port (default 8080; 0: any free port)")
        ->option_text("P")
        ->check(CLI::Range(0, 65535));
    app.add_option("--host", s.host, "The address to serve on (default 127.0.0.1, this machine only)")
        ->option_text("H");
    app.add_flag("--open", s.open, "Open the page in the default browser");
    app.add_option("--time-limit", s.limits.time_limit, "Seconds a search may run at most (default 60)")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.001, cli::max_seconds));
    app.add_option("--searches", s.limits.max_searches, "Searches running at once, at most (default 4)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1024}));
    app.add_option("--max-values", s.limits.max_values, "Values of one search, at most (default 100000)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}));
    app.add_option("--memory", s.memory,
                   "Memory of the tables of all running searches together, e.g. 4G (default: the library's "
                   "default budget, half of what this process may use)")
        ->option_text("SIZE");
    app.add_option("--max-body", s.max_body, "Bytes of one request, at most, e.g. 8M (default), 64M")
        ->option_text("SIZE");
    app.set_version_flag("--version", cli::version_line());
    app.footer(serve_footer);
    // A status means that the run ends here, for instance after bad usage; an empty optional means
    // that the settings are filled in and the server can start.
    if (const std::optional<int> status = cli::parse_arguments(app, args, env)) {
        return *status;
    }
    try {
        // Sizes are parsed only now, so a malformed one is reported here with status 2, before any
        // port is taken.
        s.limits.max_body = cli::parse_size(s.max_body);
        s.limits.memory = s.memory.empty() ? zeroset::default_memory_budget() : cli::parse_size(s.memory);
    } catch (const cli::usage_error &e) {
        env.err << cli::one_line(std::string("zeroset serve: ") + e.what()) << "\n";
        return 2;
    }
    if (s.host.empty() || s.host == "0.0.0.0" || s.host == "::") {
        env.err << "zeroset serve: --host " << s.host
                << ": give the address that clients will use (the Host header of every request is checked "
                   "against it), not a wildcard\n";
        return 2;
    }
    // Bodies and their trees are large and short-lived: taken from the system
    // and given back whole, not kept in the heap of the thread that read them.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // Threads inherit the signal mask of the thread that creates them, so the block has to come
    // before the transport and the waiter exist. A thread started earlier could receive SIGINT and
    // end the process by the default action.
    const sigset_t signals = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    transport http(transport_for(s.limits));
    // Returns the port in use, which differs from s.port when that is 0, or a negative number on
    // failure.
    const int port = http.bind(s.host, s.port);
    if (port < 0) {
        env.err << cli::one_line("zeroset serve: cannot listen on " + url_host(s.host) + ":" + std::to_string(s.port) +
                                 " (in use, or not an address of this machine)")
                << "\n";
        return 2;
    }
    {
        // The routes hold a pointer to api, and http outlives it, so http must not serve requests
        // after this block has closed.
        server api(s, port);
        api.routes(http);
        if (!is_loopback(s.host)) {
            env.err << cli::one_line("zeroset serve: warning: serving on " + s.host +
                                     ", not this machine only: whoever reaches it can use the server and see what is "
                                     "sent to it, unencrypted")
                    << "\n";
        }
        const std::string url = "http://" + url_host(s.host) + ":" + std::to_string(port) + "/";
        env.out << "zeroset serve: open " << url << " in a browser (Ctrl-C stops the server)\n";
        // run blocks below, and without the flush the address could sit in a buffer for as long as
        // the server runs when the output is a pipe or a file.
        env.out.flush();
        if (s.open) {
            open_browser(url, env.err);
        }
        std::atomic<bool> signalled{false};
        std::thread waiter([&http, &api, &signalled, signals] {
            int got = 0;
            sigwait(&signals, &got);
            if (got != SIGUSR1) {
                // Set before http.stop, so that once run returns because of this stop, the main
                // thread sees it and sends no SIGUSR1.
                signalled.store(true);
                // A worker inside answer leaves its loop only when its search has an outcome, so
                // the searches are ended before the transport.
                api.stop_all();
                http.stop();
            }
        });
        http.run();
        if (!signalled.load()) {
            // The server stopped otherwise: the waiter waits no longer.
            ::pthread_kill(waiter.native_handle(), SIGUSR1);
        }
        // The waiter uses http, api and signalled by reference, so it must have ended before they
        // are destroyed; destroying a std::thread that was not joined would also terminate the
        // process.
        waiter.join();
    }
    return 0;
}

} // namespace zeroset::serve
