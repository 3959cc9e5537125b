// Sums within a band about the target (options::tolerance). Internal to the
// library.
#pragma once

#include <zeroset/zeroset.hpp>

#include <cstdint>
#include <span>

namespace zeroset::detail {

// find for options with a tolerance: the differences from the target in
// turn, nearest first, each searched by find for its sum.
result find_within(std::span<const std::int64_t> values, std::int64_t target, const options &opts);

} // namespace zeroset::detail
