// Sums near the target: the differences from it searched in turn, nearest
// first, each as a search for the sum it stands for, so that every engine
// and plan answers a band as it answers a point and the ranking by
// difference is proven as far as the differences are searched whole.
#include "tolerance.hpp"
#include "exact.hpp"
#include "kept.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zeroset::detail {

result find_within(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    const auto start = std::chrono::steady_clock::now();
    const band within = *opts.tolerance;
    result r;
    r.used = make_plan(values, target, opts); // every refusal before any search

    options each = opts;
    each.tolerance.reset();
    const std::uint64_t reach = std::max(within.below, within.above);
    // Each difference its share of the fraction, which then never goes back.
    const double levels = static_cast<double>(reach) + 1;
    double done = 0; // in differences: a difference of two sums is two halves
    double share = 1;
    if (opts.progress) {
        each.progress = [&](double f) { opts.progress(std::min(1.0, (done + share * f) / levels)); };
    }
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(opts.time_limit));

    std::vector<subset> proven; // of the differences searched whole, in the ranking
    std::vector<subset> unsettled;
    std::uint64_t count = 0;
    bool stopped = false;
    bool first = true;
    const auto ranked = [&opts](const subset &a, const subset &b) {
        return detail::before(opts.ranking, a.indices, b.indices);
    };
    for (std::uint64_t d = 0; d <= reach && !stopped; ++d) {
        std::vector<std::int64_t> sums;
        if (d <= within.below) {
            sums.push_back(static_cast<std::int64_t>(static_cast<wide_int>(target) - static_cast<wide_int>(d)));
        }
        if (d > 0 && d <= within.above) {
            sums.push_back(static_cast<std::int64_t>(static_cast<wide_int>(target) + static_cast<wide_int>(d)));
        }
        std::vector<subset> level;
        const std::size_t left = opts.limit - proven.size();
        for (std::size_t k = 0; k < sums.size(); ++k) {
            share = 1 / static_cast<double>(sums.size());
            if (opts.time_limit > 0) {
                const double seconds =
                    std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
                if (seconds <= 0) {
                    stopped = true;
                    break;
                }
                each.time_limit = seconds;
            }
            if (opts.stop.stop_requested()) {
                stopped = true;
                break;
            }
            // With a count every subset within the band is wanted counted,
            // but only `left` of them kept.
            each.limit = std::max<std::size_t>(left, 1);
            result part = zeroset::find(values, sums[k], each);
            if (first) {
                r.used = part.used;
                first = false;
            }
            r.work_done += part.work_done;
            r.peak_table_bytes = std::max(r.peak_table_bytes, part.peak_table_bytes);
            done += share;
            if (part.outcome == status::stopped) {
                stopped = true;
                // Found, each a true sum within the band, but not proven the nearest.
                level.insert(level.end(), part.subsets.begin(), part.subsets.end());
                break;
            }
            if (part.count) {
                count = add_saturated(count, *part.count);
            }
            level.insert(level.end(), part.subsets.begin(), part.subsets.end());
        }
        std::sort(level.begin(), level.end(), ranked);
        if (level.size() > left) {
            level.resize(left);
        }
        (stopped ? unsettled : proven).insert((stopped ? unsettled : proven).end(), level.begin(), level.end());
        if (!opts.count && proven.size() == opts.limit) {
            break;
        }
    }

    r.proven_first = proven.size();
    const bool whole = !stopped || (!opts.count && proven.size() == opts.limit);
    r.subsets = std::move(proven);
    r.subsets.insert(r.subsets.end(), unsettled.begin(), unsettled.end());
    if (whole) {
        r.outcome = r.subsets.empty() ? status::none : status::found;
        r.proven_below = values.size() <= 64 ? r.used.range.last + 1 : 0;
        if (opts.count && !stopped) {
            r.count = count;
            r.counted_sizes = result::size_span{1, values.size()};
        }
        if (opts.progress) {
            opts.progress(1.0);
        }
    } else {
        r.outcome = status::stopped;
        r.proven_below = 0;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

} // namespace zeroset::detail
