// What libfreexl does not tell of an old .xls workbook: the number format of
// each numeric cell of a sheet, read from the workbook's BIFF records in its
// OLE2 compound file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace zeroset::cli {

// A cell's number format: its code when the workbook defines it, else the
// built-in format of its id.
struct xls_format {
    unsigned id = 0;
    std::string code;
};

// The formats of the numeric cells of the sheet named `sheet` (UTF-8), by
// 0-based row and column; empty when the file cannot be read that far (the
// cells are then read without their formats, never refused for it).
std::map<std::pair<std::uint32_t, std::uint32_t>, xls_format> xls_cell_formats(std::string_view data,
                                                                               std::string_view sheet);

} // namespace zeroset::cli
