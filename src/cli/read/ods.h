// Reading a sheet of an .ods workbook (OpenDocument, a zip of XML parts):
// each cell's office:value as its value type says, numbers as the decimals
// of their data style show them.
#pragma once

#include "workbook.h"

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The cells of the sheet named `wanted`, or of the first. Throws input_error
// "name: why".
sheet_cells read_ods_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted);

} // namespace zeroset::cli
