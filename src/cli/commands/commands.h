// The subcommands find and merge, and what another runner (the MPI one, the
// server) reuses of them: the answer made from a zeroset::result, the check
// for another subset, the rows' display and --mark, the search itself, and
// the answer or plan printed as the request asks.
#pragma once

#include "cli.h"

#include <zeroset/zeroset.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zeroset::cli {

// The answer to print for a finished (or stopped) search.
answer make_answer(const find_request &request, const input &values, std::int64_t target, const zeroset::result &found);

// Whether the search is to look for one subset more than asked, to tell
// whether the answer is the only one; and when not, why.
struct next_check {
    bool checked = false;
    std::string why_not; // empty when checked, or when a count tells instead
};
next_check plan_next_check(const find_request &request, const zeroset::plan &planned);
// The plan that the search runs: with one subset more where the check asks
// for it and the budget holds its tables, else `planned`, the check then
// left undone and saying why.
struct run_plan {
    next_check check;
    zeroset::plan plan;
};
run_plan plan_run(const find_request &request, const input &values, std::int64_t target, const zeroset::plan &planned);
// Takes the subset beyond the limit out of the answer, into its `next`.
void settle_next_check(answer &a, const next_check &check);

// The rows' display of an answer: the label and field columns' names, and
// with --show-rows each chosen row as it stands in the input.
void add_row_display(const find_request &request, const input &values, answer &a);

// --mark FILE: refused before the search when it cannot be written, is the
// input itself, or the input has no columns to add one to.
void check_mark(const find_request &request, const input &values);
// The input with a column added (zeroset_match) that holds, for each row,
// the numbers of the subsets it is in ("1", "1 3"), in the input's format
// and delimiter; a workbook's sheet is written back as an .xlsx workbook.
std::string marked_copy(const input &values, const answer &a);
// The same with each row's flag given (one for each of values.rows); the rows
// that the narrowing left out are written unflagged.
std::string marked_copy(const input &values, const std::vector<std::string> &flags);

// What a search needs beside the request: a way to stop it, where its
// progress goes (may be empty), and the search itself (empty: zeroset::find).
struct search_control {
    std::stop_token stop;
    std::function<void(double)> progress;
    std::function<zeroset::result(const input &, std::int64_t, const zeroset::options &)> search;
};
// The search that `find` runs for the request on its values, as planned by
// zeroset::make_plan, and its answer, with whether another subset adds up
// settled. Throws what the library throws.
answer find_answer(const find_request &request, const input &values, std::int64_t target, const zeroset::plan &planned,
                   const search_control &control);

// Prints the answer as the request asks: text, JSON, or nothing (--quiet).
void print_answer(const find_request &request, const answer &a, std::ostream &out);
// Prints the plan of --plan as the request asks: text, JSON, or nothing.
void print_plan(const find_request &request, const plan_report &report, std::ostream &out);

// reconcile for a face that is sent both files and gives the options as
// fields of its own (the server). Each file is read by `read` (`ledger`
// false: the payments) for the request that the command makes of it, as
// the command reads a file of that name.
using reconcile_reader = std::function<input(const find_request &file, bool ledger)>;
struct reconcile_read; // the statement as read
struct reconcile_question {
    std::optional<double> time_limit;
    std::optional<std::size_t> memory;
    std::size_t payments = 0;
    std::shared_ptr<const reconcile_read> read;
};
// The options by field, each the option's name without its dashes, `-`
// written `_` (payment_column for --payment-column), with its text ("true"
// or "false" for a flag; label once for each column), checked one by one
// by the command's own parser, then the files read and checked as the
// command reads them. Throws usage_error with the field, and input_error.
reconcile_question read_reconcile(const std::vector<std::pair<std::string, std::string>> &fields,
                                  const std::string &payments, const std::string &ledger, const reconcile_reader &read);
// What a search of the statement needs beside it: how to stop it, the
// budget of its tables (0: the library's default), where the count of
// payments settled goes, and the reason of a stop, asked once it ended.
struct reconcile_control {
    std::stop_token stop;
    std::size_t memory_budget = 0;
    std::function<void(std::size_t settled, std::size_t payments)> progress;
    std::function<std::string()> stopped_by;
};
// A library refusal during a statement's search, in the command's words.
class statement_refusal : public std::runtime_error {
  public:
    statement_refusal(const std::string &what, zeroset::error_kind kind) : std::runtime_error(what), kind_(kind) {}
    [[nodiscard]] zeroset::error_kind kind() const noexcept { return kind_; }

  private:
    zeroset::error_kind kind_;
};
// Searches the statement: the command's --json answer (sealed) as it prints
// it, its text, and the ledger as --mark writes it (empty for a plain
// list). Throws statement_refusal.
struct reconcile_reply {
    std::string json;
    std::string text;
    std::string marked;
    bool workbook = false; // the ledger is one, and its marked copy an .xlsx workbook
};
reconcile_reply reconcile_answer(const reconcile_question &question, const reconcile_control &control);

// The subcommands; `args` excludes the program and subcommand names. Each
// returns the exit status: 0 found, 1 proven none, 2 bad usage or input, 3 stopped.
int run_find(const std::vector<std::string> &args, const environment &env);
int run_merge(const std::vector<std::string> &args, const environment &env);
int run_reconcile(const std::vector<std::string> &args, const environment &env);
// The whole command: `args` excludes the program name.
int run(const std::vector<std::string> &args, const environment &env);
} // namespace zeroset::cli
