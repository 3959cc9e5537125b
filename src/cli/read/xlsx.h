// Reading a sheet of an .xlsx workbook (Office Open XML, a zip of XML parts):
// shared and inline strings as they are, numeric cells from their stored
// decimal text (never through a double), as their number format shows them.
#pragma once

#include "workbook.h"

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The cells of the sheet named `wanted`, or of the workbook's first. Throws
// input_error "name: why".
sheet_cells read_xlsx_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted);

} // namespace zeroset::cli
