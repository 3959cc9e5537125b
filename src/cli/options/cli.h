// The `find` request, as functions that the other faces (the MPI runner, the
// server) reuse: its options and their checks, reading the input they name,
// and the library options they make. What the subcommands themselves do is
// in commands.h.
#pragma once

#include "input.h"
#include "ledger.h"
#include "output.h"

#include <zeroset/zeroset.hpp>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeroset::cli {

// The streams a command works on, and whether standard error is a terminal
// (the progress line is drawn only then).
struct environment {
    std::istream &in;
    std::ostream &out;
    std::ostream &err;
    bool err_is_terminal = false;
    bool in_is_terminal = false; // `find` without a file then says how to give one
};

// A wrong option or combination of options: reported as "zeroset find:
// what", status 2. It carries the request's field that it concerns, named as
// find_request names it ("max_rows", "resume_from"; "label" for labels), or
// none, so that a face with fields of its own (the server's JSON) need not
// look for option names in the message.
class usage_error : public std::invalid_argument {
  public:
    explicit usage_error(const std::string &what, std::string field = {})
        : std::invalid_argument(what), field_(std::move(field))
    {
    }
    [[nodiscard]] const std::string &field() const noexcept { return field_; }

  private:
    std::string field_;
};

// The longest --time-limit and --checkpoint-every, about 31 years: a deadline
// this far off still fits the steady clock's nanoseconds, and an interval its
// milliseconds, so longer ones are refused rather than overflowing them.
inline constexpr double max_seconds = 1e9;

struct find_request {
    std::string file = "-";
    std::string column;
    // --column given again: further amount columns, each a component that a
    // subset's rows must add up to its own target in (net and VAT).
    std::vector<std::string> more_columns;
    std::optional<int> decimals; // nullopt: the most that any value has
    std::string target = "0";
    // --target given again, one for each column after the first; with
    // several columns, one --target may instead list them all, parted by
    // commas ("100.00,19.00"), and the default 0 is every column's.
    std::vector<std::string> more_targets;
    // How the input is written when its name cannot tell: empty for a
    // ledger or plain text as read today, "dat" for a 0-1 system A x = b.
    std::string format;
    // Sums near the target, read as the target is: within `tolerance` of it
    // on both sides, or `over` above it and `under` below it (empty: none).
    std::string tolerance;
    std::string over;
    std::string under;
    // Ledgers as exported, and what is shown of their rows.
    std::vector<std::string> labels;
    std::string delimiter; // empty: detected
    std::optional<std::string> sheet;
    std::string mark; // file of the input with the matched rows flagged
    bool decimal_comma = false;
    bool decimal_point = false;
    bool no_header = false;
    bool csv = false;           // a table, whatever the file's name
    bool stored_values = false; // a workbook's numbers as stored, not as shown
    bool show_rows = false;
    std::optional<std::size_t> header_row; // the header's line, above it titles; nullopt: found
    std::string encoding;                  // the input's encoding; empty: detected
    // The rows searched (narrow.h): each --where must hold; a date window;
    // each group of --group-by searched apart.
    std::vector<std::string> where; // COLUMN=VALUE[,VALUE...]
    std::string group_by;
    std::string date_column;
    std::string from; // dates, both days included
    std::string to;
    std::optional<std::size_t> within; // days up to `of`
    std::string of;
    std::string date_order; // dmy or mdy; empty: the column says
    // What the rows mean (ledger.h): the currency kept, totals, rows with no
    // amount, and signs kept outside the amounts.
    std::string currency;
    std::string currency_column; // a column of each row's currency
    bool keep_totals = false;
    bool strict = false;
    std::string debit; // with credit: the two columns replace --column
    std::string credit;
    std::string sign_column; // a column of debit and credit markers
    std::string engine = "auto";
    int threads = 0;
    std::string memory;
    std::size_t limit = 1;
    std::size_t max_rows = 0; // with fewest: at most this many values (0: no bound)
    std::optional<double> time_limit;
    bool fewest = false; // fewest values first, then numerically smallest
    bool count = false;  // count every subset that adds up
    bool json = false;
    bool quiet = false;
    bool plan = false;
    std::string resume_from;
    std::string shard;
    std::string record;
    std::string checkpoint;      // file of the proven part, for a restart
    double checkpoint_every = 5; // seconds between rewrites of it
};

// The request as a message between processes (rank 0 of zeroset-mpi to the
// others): every field, so that a process rebuilds the request that was
// read, not the arguments it was read from. request_from_message throws
// std::invalid_argument for a message that is not one.
nlohmann::ordered_json to_message(const find_request &request);
find_request request_from_message(const nlohmann::ordered_json &message);

// Adds every `find` option to `app`, writing into `request`.
void add_find_options(CLI::App &app, find_request &request);
// Adds --tolerance, --over and --under, as find has them, for another
// command that searches sums near its targets (reconcile).
void add_tolerance_options(CLI::App &app, std::string &tolerance, std::string &over, std::string &under);
// Sets the option of `find` named by its field (as find_request names it;
// "label" adds a label column) from its text, with the checks the command
// line makes: throws usage_error "--name: why" with the field, as the command
// reports it. For faces that read their own form (the server's JSON) rather
// than arguments.
void set_option(find_request &request, std::string_view field, std::string text);

// A file name's extension in lower case (".csv", ".xlsx"), or "".
std::string extension(const std::string &path);

// How the input is written.
enum class input_format { plain, text_table, spreadsheet };

// A component of the values beyond the first (a further amount column, a
// further number of each plain line, a further row of a system A x = b):
// each value's part in it, in the values' order, and its target.
struct component {
    std::string name; // the column's, as the answer names it; empty for plain text and systems
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    amount_style style;             // how its amounts were read
    std::vector<std::string> texts; // each value's text as written
};

// The values of the request's input, read from its file or from `in` for "-",
// and the target read with their rules.
struct input {
    std::string name; // for messages: the file name, or "<stdin>"
    std::vector<row> rows;
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    // The request's tolerance in the values' units; nullopt without one.
    std::optional<zeroset::band> tolerance;
    reading read; // what the values said of how to read them
    // Rows read but not among the values, in input order: those the
    // narrowing left out, and those reading says why it left out.
    std::vector<row> left_out;
    // What the rows' display needs: the input as it stands, its header, and
    // the value and label columns' names.
    input_format format = input_format::plain;
    std::string data;
    std::optional<record> header;
    std::size_t width = 0;
    char delimiter = ',';
    std::string column;
    std::size_t value_field = 0; // the column's field in each row's fields, 0-based
    std::vector<std::size_t> label_fields;
    // The field of --group-by.
    std::optional<std::size_t> group_field;
    std::string group_column;
    std::string sheet; // a workbook's sheet that was read
    // The components after the first, when the values have several (their
    // first is `values` and `target`); empty for one.
    std::vector<component> more;
    bool system = false; // a 0-1 system A x = b (--format dat): its values are its unknowns
};
input read_input(const find_request &request, std::istream &in);
// The table of a ledger as read, before its columns are chosen, for a face
// that shows it (the server's page): it returns the value column to take, a
// name or 1-based number ("" as the request says).
using table_seen = std::function<std::string(const table &)>;
// What the request says of the rows' meaning, checked against the input's
// kind and the other options; throws usage_error.
ledger_options ledger_request(const find_request &request, input_format format);
// The values of `data`, read as read_input reads a file of that name (its
// extension and content tell its kind); `name` stands for the input in
// messages. `seen`, when given, is shown the table and names its column.
input read_input_text(const find_request &request, std::string data, std::string name, const table_seen &seen = {});

// A rejection by the library as the command reports it: "name:line: why"
// when it concerns one value (the line of its row), "command: why" for the
// options and the system's memory, "name: why" for the rest of the input.
std::string library_message(const zeroset::error &e, const std::vector<row> &rows, std::string_view name,
                            std::string_view command);

// The library's options for the request (without stop and progress).
zeroset::options make_options(const find_request &request);

// The input's values as the several-components search takes them, and its
// plan and search: the one-component ones for one component, so that one
// column searches exactly as it always has.
std::vector<std::span<const std::int64_t>> columns_of(const input &values);
std::vector<std::int64_t> targets_of(const input &values, std::int64_t target);
zeroset::plan plan_search(const input &values, std::int64_t target, const zeroset::options &opts);
zeroset::result search(const input &values, std::int64_t target, const zeroset::options &opts);
// Refuses an input of several components in a face that searches one
// (`what`: "zeroset-mpi"), saying what it takes instead.
void refuse_components(const input &values, std::string_view what);
// The request's field that sets `option`, a member of zeroset::options (as
// a zeroset::error names it): "shard" for part; empty for none.
std::string request_field(std::string_view option);

// The name in `known` that `given` is most likely a slip for (a letter
// missing, extra, wrong or swapped with its neighbour), if one is that close.
std::optional<std::string> nearest_name(std::string_view given, const std::vector<std::string> &known);

// "4G", "512M", "65536": bytes, powers of 1024.
std::size_t parse_size(const std::string &text);
// "I/N", 1 <= I <= N.
zeroset::shard parse_shard(const std::string &text);
// Throws the usage error of a text after `option` that is no mask in decimal
// or 0x hexadecimal (zeroset::parse_cursor reads them).
[[noreturn]] void refuse_mask(const std::string &text, const std::string &option);
// The request's field of an option: "--max-rows" (or "--max-rows (size)")
// is max_rows.
std::string field_name(std::string_view option);

// Refuses the ranking options that do not go together or with the rest.
void check_ranking(const find_request &request);

// Parses a subcommand's arguments (given in order). nullopt when the command
// goes on; otherwise its exit status, after --help or --version (0) or after
// "<name>: what is wrong (see <name> --help)" on standard error (2).
std::optional<int> parse_arguments(CLI::App &app, const std::vector<std::string> &args, const environment &env);
// The same for a face that gives the arguments itself (the server's fields):
// what is wrong with them in the command's words, or nullopt when they parse.
std::optional<std::string> parse_refusal(CLI::App &app, const std::vector<std::string> &args);

// "zeroset <version>".
std::string version_line();

} // namespace zeroset::cli
