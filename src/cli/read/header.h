// Title rows above a table's header: a report's name and date on the first
// lines of an export, or a merged title cell above a sheet's table.
#pragma once

#include "input.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zeroset::cli {

// Settles which row of `t` (as a reader gives it, its first row the header)
// is the header, leaving out the rows above it. The first row stays the
// header when it is as wide as the table (its last filled field is as far
// right as any row's), as in every ledger without titles, or when no later
// row is a header: as wide as the table, none of its fields an amount, a
// number or a date. `header_row` (--header-row N) gives the line instead.
// A spreadsheet's rows are given empty fields up to the new header's width.
// Returns the header's line when rows stood above it; 0 when it is the first.
std::size_t place_header(table &t, std::string_view name, std::optional<std::size_t> header_row);

// `data` from the start of its line `line` on (1-based; nothing past its
// end): where the delimiter is read when --header-row names the header.
std::string_view from_line(std::string_view data, std::size_t line);

// Whether `field`, blanks around it left out, reads as an amount with either
// decimal mark: a header's names never do.
bool looks_like_amount(std::string_view field);

} // namespace zeroset::cli
