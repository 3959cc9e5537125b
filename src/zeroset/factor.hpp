// A factor that every value shares. Subsets of such values reach only its
// multiples: a target that is no multiple is answered at once, and one that
// is a multiple is searched over the values divided by it, which reach the
// same subsets with sums (and a dp span) that much smaller. Internal to the
// library.
#pragma once

#include "engines.hpp"

#include <zeroset/zeroset.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace zeroset::detail {

struct shared_factor {
    // The greatest common divisor of the values' magnitudes; 0 when every
    // value is 0 (or there are none).
    std::uint64_t factor = 0;
    // Whether any sum of the values may be the target: the factor divides
    // it (a factor of 0 reaches only 0).
    bool reachable = true;
    // With a factor above 1 that divides the target: the values and the
    // target divided by it. Empty otherwise.
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
};

shared_factor factor_of(std::span<const std::int64_t> values, std::int64_t target);

// What a search that ends with no subset writes, for a target that no
// subset can reach: the fields each engine sets once its range is settled.
// False for a request whose search would not settle it that way (the
// caller's ranges of masks or residues, whose reports it owes them, a stop
// already asked for, a search by size that its sizes or a time limit would
// end before the last size): the engine runs.
bool settled_as_none(const options &opts, std::size_t n, plan &used, engine_outcome &out);

// find without the common factor's shortcut: the search as the engines run
// it on the values as given.
result find_as_given(std::span<const std::int64_t> values, std::int64_t target, const options &opts);

} // namespace zeroset::detail
