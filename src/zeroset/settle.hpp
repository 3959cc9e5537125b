// What a stopped search proves of the subsets it found, for find itself; the
// claims of parts settle by the same rule (first_proven, settle in
// claim.hpp). Internal to the library.
#pragma once

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <cstddef>
#include <span>

namespace zeroset::detail {

// How many of the subsets found, from the first, are proven the first in
// the ranking by a search that stands at `proven`: in the smallest order
// those that lie below a mask point (0: 2^64), by size those that the sizes
// and top indices settled cover. A mask point proves no prefix in the fewest
// order (a subset of fewer values may lie anywhere), nor does a residue.
std::size_t proven_first(order ranking, const zeroset::cursor &proven, std::span<const subset> found) noexcept;

} // namespace zeroset::detail
