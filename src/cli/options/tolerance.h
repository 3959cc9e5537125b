// Sums near the target: the request's --tolerance, --over and --under, their
// checks against the rest of the request, and their amounts in the values'
// units.
#pragma once

#include "amount.h"
#include "cli.h"

#include <zeroset/zeroset.hpp>

#include <optional>

namespace zeroset::cli {

// Refuses the options that do not go with a tolerance: throws usage_error.
void check_tolerance(const find_request &request);

// The band that the request's amounts make, read in the style the values
// and the target settled; nullopt without any. Throws usage_error for an
// amount that is none, or below 0.
std::optional<zeroset::band> read_tolerance(const find_request &request, const amount_style &style);

// The band of a statement's payments (reconcile): the amounts of
// --tolerance, --over and --under, checked and read as find's are, in the
// style of the payments, which are its targets; nullopt without any.
// Throws usage_error with the option's field.
std::optional<zeroset::band> read_statement_tolerance(const std::string &tolerance, const std::string &over,
                                                      const std::string &under, const amount_style &style);

} // namespace zeroset::cli
