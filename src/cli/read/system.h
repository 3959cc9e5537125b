// A 0-1 system A x = b as the market-split instances are written: a line
// "m n", then m lines of n integer coefficients followed by that row's
// right-hand side. Blank lines, and lines that start with '#', are skipped.
#pragma once

#include "input.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zeroset::cli {

struct linear_system {
    // For each row of A, one row per unknown: its coefficient as written,
    // its value, and where it stands.
    std::vector<std::vector<row>> rows;
    std::vector<std::int64_t> right_sides; // b, one per row of A
};

// Throws input_error "name:line:column: what" for anything else: a count
// that is no whole number, a row of another length, a coefficient that is
// no integer or beyond 64 bits, a row missing or one too many.
linear_system read_system(std::string_view data, std::string_view name);

} // namespace zeroset::cli
