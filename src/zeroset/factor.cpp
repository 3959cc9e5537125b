// The factor that every value shares, and the answer of a target that no
// subset can reach for want of it.
#include "factor.hpp"

#include "engines.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace zeroset::detail {

namespace {

std::uint64_t magnitude(std::int64_t v) noexcept
{
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

} // namespace

shared_factor factor_of(std::span<const std::int64_t> values, std::int64_t target)
{
    shared_factor f;
    for (const std::int64_t v : values) {
        f.factor = std::gcd(f.factor, magnitude(v));
    }
    if (f.factor == 0) {
        f.reachable = target == 0;
        return f;
    }
    f.reachable = magnitude(target) % f.factor == 0;
    if (f.factor > 1 && f.reachable) {
        // Exact in 128 bits: a factor of 2^63 divides -2^63 into -1.
        const auto divide = [&f](std::int64_t v) {
            return static_cast<std::int64_t>(static_cast<wide_int>(v) / static_cast<wide_int>(f.factor));
        };
        f.values.reserve(values.size());
        for (const std::int64_t v : values) {
            f.values.push_back(divide(v));
        }
        f.target = divide(target);
    }
    return f;
}

bool settled_as_none(const options &opts, std::size_t n, plan &used, engine_outcome &out)
{
    if (n == 0 || opts.ranges.next || opts.residues.next || opts.stop.stop_requested()) {
        return false;
    }
    out = engine_outcome{};
    out.complete = true;
    const bool by_size = used.method == engine::ksum || !used.sizes.empty();
    if (by_size) {
        // The sizes in turn, up to the last asked for: they settle the
        // search once they reach it; a time limit may end them sooner.
        if (opts.time_limit > 0) {
            return false;
        }
        const std::size_t last = std::min(n, opts.max_size == 0 ? n : opts.max_size);
        const size_point from = opts.resume_at.value_or(size_point{});
        const bool past_every_size = used.sizes.empty() || from.size > used.sizes.back().size;
        const bool reach_last = past_every_size ? from.size > last : used.sizes.back().size >= last;
        if (reach_last) {
            out.proven_size = past_every_size ? from : size_point{last + 1, 0};
            used.method = engine::ksum;
            return true;
        }
        if (used.method == engine::ksum) {
            return false; // it stops past the last size that fits
        }
        used.sizes.clear(); // on to the exhaustive engine, which settles the rest
    }
    if (used.method == engine::quarters) {
        // Its ordered pass, in the first part of the residues, proves the
        // masks below 2^ordered_bits; then every residue of the part.
        if (used.residues.first == 0) {
            out.proven_below = used.ordered_bits >= 64 ? 0 : std::uint64_t{1} << used.ordered_bits;
        }
        out.proven_residue = used.residues.last + 1;
    }
    return true;
}

} // namespace zeroset::detail
