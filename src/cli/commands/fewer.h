// In the smallest order, whether fewer rows than the answer's would do: a
// reconciler wants the fewest, and the numerically smallest subset of a
// ledger can be far from it.
#pragma once

#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace zeroset::cli {

// The most rows that the search by size looks at, and the longest that its
// plan may be estimated to take: it is asked only where it costs next to
// nothing beside the answer's search.
inline constexpr std::size_t fewer_rows_most = 3;
inline constexpr double fewer_rows_seconds = 0.05;

// The fewest rows that add up to the target, when that is fewer than every
// subset of the answer has and a search by size of at most fewer_rows_most
// rows, estimated cheap, finds and proves it; nullopt otherwise (a plain
// list, the fewest order, a shard, a resumed or stopped search, no answer).
std::optional<std::size_t> fewer_rows(const find_request &request, const input &values, std::int64_t target,
                                      const answer &a, std::stop_token stop);

} // namespace zeroset::cli
