// Reading the values: plain text (one per line) or CSV (a header row, a value
// column and an optional label column). Every rejection names the place:
// "file:line:column: what is wrong".
#pragma once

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
    std::size_t line = 0;   // 1-based line of the input where the value stands
    std::size_t column = 0; // 1-based byte column where its field starts
    std::optional<std::string> label;
    std::string text; // as written, without surrounding blanks or quotes
    std::int64_t value = 0;
};

// A rejection of the input with its place already in the message.
class input_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "name:line:column: what".
[[noreturn]] void reject_at(std::string_view name, std::size_t line, std::size_t column, const std::string &what);

struct csv_columns {
    // A header name, or a 1-based column number when all digits. Empty: the
    // only column of the file.
    std::string value;
    std::optional<std::string> label;
};

// Plain text: one amount per line; blank lines, and '#' with everything after
// it, are skipped. `name` is only for messages.
std::vector<row> read_plain(std::string_view data, std::string_view name, int decimals);

// CSV as RFC 4180 has it (quoted fields, doubled quotes, CRLF or LF); the first
// row is the header.
std::vector<row> read_csv(std::string_view data, std::string_view name, const csv_columns &columns, int decimals);

} // namespace zeroset::cli
