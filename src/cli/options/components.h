// Values of several components (several amount columns, several numbers a
// plain line, the rows of a system A x = b): the targets the request gives
// them, and the options that take one component only; for no caller outside
// this folder.
#pragma once

#include "cli.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zeroset::cli {

// The target texts of `count` components, the first of them the request's
// target: --target given once for each, or with several components one
// --target listing them parted by commas, or none (0 for every one).
// Throws usage_error when they are not one for each.
struct target_texts {
    std::vector<std::string> texts;
    bool parted_by_commas = false; // one --target split at its commas
};
target_texts component_targets(const find_request &request, std::size_t count);

// Refuses, for `count` components beyond one, the options that speak of one
// amount column: throws usage_error naming the option.
void check_components(const find_request &request, std::size_t count);

// Once the columns are read: a --target parted at its commas where a column
// reads a decimal comma is refused, as its commas might have been marks.
void check_target_commas(const target_texts &targets, const find_request &request, const input &values);

} // namespace zeroset::cli
