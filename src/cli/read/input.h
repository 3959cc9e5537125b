// Reading the values: plain text (one per line), or a table (CSV or TSV
// text, or a spreadsheet's sheet) with a header row, a value column and label
// columns. Every rejection names the place: "file:line:column: what is wrong".
#pragma once

#include "amount.h"
#include "text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// One value as it was read.
struct row {
    std::size_t line = 0;            // 1-based line of the input where the value stands
    std::size_t column = 0;          // 1-based byte column where its field starts
    std::vector<std::string> labels; // the --label columns' texts, in the order given
    std::string text;                // as written, without surrounding blanks or quotes
    std::int64_t value = 0;
    std::vector<std::string> fields; // every field of its row (tables only)
    // Where the row stands in the input's bytes, its line end left out
    // (nothing for a spreadsheet, which is shown from its fields).
    std::size_t begin = 0;
    std::size_t end = 0;
    bool stored_number = false; // a spreadsheet's numeric cell
    // With several components, the value's amounts in those after the
    // first, as written and in units (filled for the answer's rows).
    std::vector<std::string> more_texts;
    std::vector<std::int64_t> more_values;
};

// A rejection of the input with its place already in the message.
class input_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A --target that the rules of its column refuse: "--target: why".
class target_error : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// "name:line:column: what".
[[noreturn]] void reject_at(std::string_view name, std::size_t line, std::size_t column, const std::string &what);

struct csv_columns {
    // A header name, or a 1-based column number when all digits. Empty: the
    // only column of the file.
    std::string value;
    // Each a name or number, or a comma list of them; a header name given
    // whole, commas and all, is that one column.
    std::vector<std::string> labels;
};

// Plain text: one amount per line; blank lines, and '#' with everything after
// it, are skipped. `name` is only for messages. The values are read with the
// target as read_values does.
std::vector<row> read_plain_rows(std::string_view data, std::string_view name);
// Plain text of one or several numbers a line, blank-separated: as many
// components as the first line of values holds numbers, each the rows of
// one of them (its text, where it stands); a line that holds another count
// is refused at its place. One a line is read_plain_rows' reading.
std::vector<std::vector<row>> read_plain_components(std::string_view data, std::string_view name);

// Where a field starts.
struct field_place {
    std::size_t line = 1;
    std::size_t column = 1;
};

// What a spreadsheet's cell holds: text, a number (its stored decimal text)
// or a date (as yyyy-mm-dd, which is no amount).
enum class cell_kind { text, number, date };

// One row of a table as it was read.
struct record {
    std::size_t line = 0;
    std::vector<std::string> fields;
    std::vector<field_place> places;
    std::vector<cell_kind> kinds; // per field, for a spreadsheet; empty for text
    std::size_t begin = 0;        // its bytes in the input, its line end left out
    std::size_t end = 0;
};

struct table {
    std::optional<record> header;
    std::vector<record> records;
    char delimiter = ',';
    std::size_t width = 0; // the header's fields, or the widest row's without one
    bool text = true;      // CSV or TSV; false for a spreadsheet
};

struct table_options {
    std::optional<char> delimiter; // nullopt: the first lines say (',' ';' or tab)
    bool header = true;
};

// The delimiter of CSV text: of ',' ';' and tab, the one that the header (the
// first line) holds outside quotes, as often on every line after it; for a
// single column, one that no line holds.
char detect_delimiter(std::string_view data);

// CSV as RFC 4180 has it (quoted fields, doubled quotes, CRLF or LF), with
// any one-byte delimiter; a byte order mark at the start is skipped.
table read_csv_table(std::string_view data, std::string_view name, const table_options &options);

// The fields, 0-based, that --column and --label name.
struct selection {
    std::size_t value = 0;
    std::vector<std::size_t> labels;
};
selection select_columns(const table &t, std::string_view name, const csv_columns &columns);
// The field, 0-based, of one column named (or numbered) by `option`'s text.
std::size_t select_column(const table &t, std::string_view name, const std::string &wanted, const char *option);

// The rows of a table: the value column's text and the labels' (not read as
// amounts yet). Each record's fields are moved into its row, so that the
// input's text is not held twice over. `name` is only for messages.
std::vector<row> table_rows(table &t, std::string_view name, const selection &chosen);

// The name a table's column goes by in messages and output: its header
// name, or its 1-based number without a header.
std::string column_name(const table &t, std::size_t field);
// "column \"amount\"", or "column 3" without a header.
std::string column_description(const table &t, std::size_t field);

// How a column's values are read, and what it said.
struct value_column {
    std::string_view name;     // the input, for messages
    std::string description;   // "column \"amount\"", or empty for plain text
    bool exact_columns = true; // a fault's byte column is the field's plus its offset
};

// Reads every row's text as an amount with the rules of amount.h, the
// column settling what the options leave open, and the target with them
// (into `target_units`). A value's fault is an input_error at its place; the
// target's, a target_error.
amount_style read_values(std::vector<row> &rows, const value_column &column, std::string_view target,
                         const amount_options &given, std::int64_t &target_units);

// The readers above in one step with a fixed scale, for the tests and the
// fuzz target: plain text, and CSV with the delimiter detected.
std::vector<row> read_plain(std::string_view data, std::string_view name, int decimals);
std::vector<row> read_csv(std::string_view data, std::string_view name, const csv_columns &columns, int decimals);

} // namespace zeroset::cli
