// A request to the API, read into the command's own find_request and input,
// checked and planned as `zeroset find` checks and plans them.
#pragma once

#include <cli.h>
#include <commands.h>

#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::serve {

// A request refused: the HTTP status, the message, and the field of the
// request it concerns (empty when it concerns none).
class refusal : public std::runtime_error {
  public:
    refusal(int status, const std::string &message, std::string field = {})
        : std::runtime_error(message), status_(status), field_(std::move(field))
    {
    }
    [[nodiscard]] int status() const noexcept { return status_; }
    [[nodiscard]] const std::string &field() const noexcept { return field_; }

  private:
    int status_;
    std::string field_;
};

// What the server takes; every one is an option of zeroset serve.
struct limits {
    std::size_t max_body = std::size_t{8} << 20U; // bytes of a request body
    std::size_t max_values = 100'000;             // values of one search
    std::size_t max_searches = 4;                 // searches running at once; more get 429
    double time_limit = 60;                       // seconds of one search, at most
    double abandoned = 10;                        // seconds after which a search that nobody asks about is stopped
    double kept = 300;                            // seconds a finished search stays to be fetched
    std::size_t kept_most = 64;                   // finished searches kept at most (the oldest go first)
    std::size_t memory = 0;                       // bytes of the tables of all running searches together
};

// A statement of payments against a ledger (POST /api/reconcile), read and
// checked, run in place of find's search.
struct statement_job {
    cli::reconcile_question question;
    std::size_t memory = 0; // the budget asked for its tables, at most limits::memory
    double time_limit = 0;  // seconds, at most limits::time_limit
};

// A search, ready to run: find's, or a statement's.
struct job {
    cli::find_request request;
    cli::input values;
    std::int64_t target = 0;
    zeroset::plan planned;
    std::optional<statement_job> statement;
};

// A body read up to its input: its JSON, its options as the command's
// request, and which input it gives.
struct request_body {
    nlohmann::json parsed;
    cli::find_request request;
    std::string input; // "values", "csv" or "file"
};

// The JSON of a body, refused (400, 413) as soon as it nests deeper or holds
// more values than a request does, before its tree is all in memory.
nlohmann::json read_json(std::string_view body, const limits &limits);

// Reads a body as read_job does, up to its input: JSON with "values", "csv"
// or "file" and the options of zeroset find, each checked as the command
// checks it, and the keys `also` that the endpoint reads itself. Throws
// refusal.
request_body read_body(std::string_view body, const limits &limits, const std::vector<std::string> &also = {});

// Reads the body of POST /api/find or /api/searches: JSON with "values",
// "csv" or "file" and the options of zeroset find, named as the command
// names them ("max-rows" written max_rows). Throws refusal for anything the
// command would refuse, in the command's words.
job read_job(std::string_view body, const limits &limits);

// The bytes of the tables that the plan's search takes at most.
std::size_t planned_bytes(const zeroset::plan &p);

// Plans the job again within `free` bytes, what the running searches leave
// of limits::memory (`held` bytes); throws refusal 507 when no plan fits.
void plan_within(job &j, std::size_t free, std::size_t held, const limits &limits);

// {"error": message, "field": field or null}.
nlohmann::ordered_json error_json(const std::string &message, const std::string &field);

// The HTTP status of a rejection by the library.
int library_status(zeroset::error_kind kind);

} // namespace zeroset::serve
