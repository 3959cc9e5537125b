// Exact amounts: decimal text scaled to whole units, never through floating
// point ("-12.30" with 2 decimals is -1230).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// The most decimals an amount may have: 10^18 still fits a signed 64-bit
// integer, so every scale factor does.
inline constexpr int max_decimals = 18;

// The longest text read as an amount, far more than the digits, marks,
// blanks and currency of any 64-bit one: a longer one is refused before it is
// read, and so never copied.
inline constexpr std::size_t max_amount_bytes = 1024;

// Why a text is not an amount, and the byte offset in it where that shows.
class amount_error : public std::invalid_argument {
  public:
    amount_error(std::size_t offset, const std::string &what) : std::invalid_argument(what), offset_(offset) {}
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }

  private:
    std::size_t offset_;
};

// [+|-]digits[.digits], at most `decimals` digits after the point, scaled by
// 10^decimals. Anything else (an exponent, a thousands separator, an empty
// text, surrounding blanks, a value beyond 64 bits) throws amount_error.
std::int64_t parse_amount(std::string_view text, int decimals);

// The inverse of parse_amount: exactly `decimals` digits after the point.
std::string format_amount(std::int64_t units, int decimals);

// Amounts as spreadsheets and accounting systems export them: a sign before
// or after the number, or accounting parentheses "(1,234.56)"; a currency
// symbol ("$", "€", "US$") or three-letter code ("EUR") before or after it,
// with or without a blank; thousands separators ("," "." blank, U+00A0,
// U+202F, U+2009, "'" and U+2019) grouping three digits; a decimal point or
// comma. Which of "," and "." is the decimal mark is the column's to say.
enum class decimal_mark { point, comma };

// One value of a column. `stored_number`: a spreadsheet's numeric cell,
// whose text is always plain digits with a decimal point.
struct column_value {
    std::string_view text;
    bool stored_number = false;
};

// How the face reading a column names, in its messages, the options that
// settle a column: the command's flags, or a function's keywords.
struct option_names {
    std::string_view decimals = "--decimals";        // "... that --decimals allows"
    std::string_view decimals_given = "--decimals "; // before a number: "--decimals 3"
    std::string_view marks = "--decimal-point or --decimal-comma";
    // Around a currency's code: "--currency EUR", "currency='EUR'".
    std::string_view currency_given = "--currency ";
    std::string_view currency_closed;
};

// What the options say; nullopt: the column decides.
struct amount_options {
    std::optional<decimal_mark> mark;
    std::optional<int> decimals;
};

// How a column is read, once settled.
struct amount_style {
    decimal_mark mark = decimal_mark::point;
    int decimals = 0;
    bool mark_detected = false;     // a value of the column settled the mark
    bool decimals_detected = false; // no --decimals: the most any value has
};

// A value of a column that cannot be read: amount_error's offset is in the
// text of value `index` (the target's index is the count of values).
class column_error : public amount_error {
  public:
    column_error(std::size_t index, std::size_t offset, const std::string &what)
        : amount_error(offset, what), index_(index)
    {
    }
    [[nodiscard]] std::size_t index() const noexcept { return index_; }

  private:
    std::size_t index_;
};

// Settles the decimal mark and the decimals of a column and its target, and
// reads every value with them; never guesses: a column whose values say both
// marks, or whose ambiguous values ("1,234": 1234 or 1.234?) nothing settles,
// is refused. `where(index)` names a value for messages that involve two
// ("line 7"). The values, scaled to whole units, go to `units`; the target
// is the last of them. `names` are those of the options in the messages.
amount_style read_column(const std::vector<column_value> &values, std::string_view target, const amount_options &given,
                         const std::function<std::string(std::size_t)> &where, std::vector<std::int64_t> &units,
                         const option_names &names = {});

// One exported amount with a known mark and scale (trailing zeros beyond the
// scale are accepted, other digits beyond it refused). Throws amount_error.
std::int64_t read_amount(std::string_view text, decimal_mark mark, int decimals);

// Throws the amount_error of `text` when neither decimal mark reads it.
void check_amount_form(std::string_view text);

// Whether `text`, read with either decimal mark at `decimals`, is `units`:
// the check of a stored value against its text, where the mark is not kept.
bool amount_reads_as(std::string_view text, int decimals, std::int64_t units);

// The currency that an amount's text names, as its ISO code where the
// symbol names one currency only ("EUR" for "12,00 €" and "EUR 12,00"
// alike), else the symbol as written ("$", "kr"); empty when it names none
// or is no amount.
std::string amount_currency(std::string_view text);

} // namespace zeroset::cli
