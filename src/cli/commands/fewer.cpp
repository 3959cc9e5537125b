#include "fewer.h"

#include <algorithm>

namespace zeroset::cli {

std::optional<std::size_t> fewer_rows(const find_request &request, const input &values, std::int64_t target,
                                      const answer &a, std::stop_token stop)
{
    // The search by size is of the target alone, and a tolerance's answer
    // is ranked by its difference first: nothing is said beside it.
    if (request.fewest || values.tolerance || values.format == input_format::plain ||
        a.outcome != zeroset::status::found || a.subsets.empty() || !request.shard.empty() ||
        !request.resume_from.empty()) {
        return std::nullopt;
    }
    std::size_t least = a.subsets.front().indices.size();
    for (const auto &s : a.subsets) {
        least = std::min(least, s.indices.size());
    }
    if (least <= 1) {
        return std::nullopt;
    }
    zeroset::options opts;
    opts.method = zeroset::engine::ksum;
    opts.ranking = zeroset::order::fewest;
    opts.max_size = std::min(least - 1, fewer_rows_most);
    opts.threads = request.threads;
    opts.memory_budget = request.memory.empty() ? 0 : parse_size(request.memory);
    opts.stop = std::move(stop);
    try {
        if (plan_search(values, target, opts).estimated_seconds > fewer_rows_seconds) {
            return std::nullopt;
        }
        const zeroset::result r = search(values, target, opts);
        if (r.outcome != zeroset::status::found || r.subsets.empty()) {
            return std::nullopt;
        }
        return r.subsets.front().indices.size();
    } catch (const zeroset::error &) {
        return std::nullopt; // no plan within the budget: nothing is said
    }
}

} // namespace zeroset::cli
