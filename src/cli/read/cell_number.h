// A workbook's numeric cell as text: its stored number as a plain decimal,
// as a spreadsheet shows it (15 significant digits, the precision it keeps)
// and as its number format shows it (rounded to the decimals the format
// fixes), exactly and never through a double; and a date cell's day serial
// as a date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The plain decimal of a stored number ("1.5E-3" is "0.0015"), exactly;
// nullopt for text that is no such number.
std::optional<std::string> plain_decimal(std::string_view stored);

// A plain decimal rounded, half away from zero, to `digits` significant
// digits, without trailing zeros after the point: 0.30000000000000004 is
// 0.3 at 15, as a spreadsheet shows it.
std::string round_significant(std::string_view plain, int digits);
inline constexpr int spreadsheet_digits = 15;

// A plain decimal rounded, half away from zero, to exactly `decimals` digits
// after the point (none for 0), as a number format shows it: 733.3018 is
// 733.30 at 2. Zero has no sign.
std::string round_decimals(std::string_view plain, int decimals);

// Whether two plain decimals are the same number (trailing zeros aside).
bool same_decimal(std::string_view a, std::string_view b);

// "2024-03-01" (and " 12:30:00" when there is a time of day) for the day
// serial number of a date cell, in the 1900 or the 1904 date system.
std::string date_text(std::string_view serial, bool from_1904);

// What a number format code ("#,##0.00 \"€\"", "dd.mm.yyyy") shows.
struct number_format {
    bool date = false;
    // The digits it shows after the point, when every section for numbers
    // fixes the same; nullopt for General, scientific, fractions, scaled
    // thousands and text.
    std::optional<int> decimals;
};
number_format format_of_code(std::string_view code);
// The built-in formats of .xlsx by their id (0 General, 2 "0.00", 14 a date ...).
number_format builtin_format(unsigned id);
// The code of a built-in format that the marked copy writes again (those of
// a ledger's amounts and dates), or empty.
std::string builtin_format_code(unsigned id);

} // namespace zeroset::cli
