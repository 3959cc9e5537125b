// Reading a sheet of an .xlsx workbook (Office Open XML, a zip of XML parts)
// as a table: shared and inline strings as they are, numeric cells by their
// stored decimal text (never through a double), date cells as yyyy-mm-dd.
#pragma once

#include "input.h"

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

struct sheet {
    std::string name; // the sheet's name in the workbook
    table rows;
};

// The sheet named `wanted`, or the workbook's first. A file that is not an
// .xlsx workbook, is damaged or is password-protected throws input_error
// "name: why". Cells are placed as name:row:column (C5 is 5:3).
sheet read_xlsx(std::string_view data, std::string_view name, const std::optional<std::string> &wanted, bool header);

// The plain decimal of a stored number ("1.5E-3" is "0.0015"), exactly;
// nullopt for text that is no such number.
std::optional<std::string> plain_decimal(std::string_view stored);

// "2024-03-01" (and " 12:30:00" when there is a time of day) for the day
// serial number of a date cell, in the 1900 or the 1904 date system.
std::string date_text(std::string_view serial, bool from_1904);

} // namespace zeroset::cli
