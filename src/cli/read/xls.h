// Reading a sheet of an old .xls workbook (BIFF in an OLE2 compound file)
// through libfreexl: numbers to 15 significant digits, as a spreadsheet
// shows them, dates as yyyy-mm-dd.
#pragma once

#include "workbook.h"

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The cells of the sheet named `wanted`, or of the first. Throws input_error
// "name: why".
sheet_cells read_xls_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted);

} // namespace zeroset::cli
