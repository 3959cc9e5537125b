// The quarters engine in stretches, each resumed where the one before it
// stopped: its unit of work is a residue, and a stopped search reports how far
// it settled them, so a caller that keeps what was proven between stretches
// loses at most a stretch.
#include "components.hpp"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <chrono>
#include <stop_token>

namespace zeroset {

namespace {

using clock = std::chrono::steady_clock;

std::vector<std::vector<std::size_t>> index_sets(const result &r)
{
    std::vector<std::vector<std::size_t>> sets;
    sets.reserve(r.subsets.size());
    for (const subset &s : r.subsets) {
        sets.push_back(s.indices);
    }
    return sets;
}

} // namespace

namespace detail {

result find_resumable(const resumable_search &question, const options &opts, const claim &from, double stretch,
                      const std::function<void(const claim &, bool last)> &reached)
{
    const auto started = clock::now();
    const std::size_t n = question.values;
    if (opts.ranking != order::smallest || opts.count) {
        // What a stretch keeps is the first masks; a count or the fewest
        // order needs every subset of the part at once.
        throw error("a search resumable by residue keeps the smallest subsets: no count and no fewest order",
                    error_kind::invalid_options);
    }
    const plan whole = question.plan_of(opts);
    if (whole.method != engine::quarters) {
        throw error("a search resumable by residue is the quarters engine's, not " +
                        std::string(to_string(whole.method)) + "'s",
                    error_kind::invalid_options);
    }
    const residue_range part = whole.residues;
    const std::uint64_t ordered_end = std::uint64_t{1} << whole.ordered_bits;
    const bool masks = n <= 64;
    const auto deadline = opts.time_limit > 0
                              ? std::optional(started + std::chrono::duration_cast<clock::duration>(
                                                            std::chrono::duration<double>(opts.time_limit)))
                              : std::nullopt;
    const auto out_of_time = [&] { return deadline && clock::now() >= *deadline; };

    claim c = from;
    c.ranking = opts.ranking;
    c.limit = opts.limit;
    c.values = n;
    c.max_size = opts.max_size;
    c.residues = part;
    c.residue_bits = whole.residue_bits;
    c.space = masks ? std::optional(shard_range(static_cast<int>(n), shard{})) : std::nullopt;
    c.state = status::stopped;
    keep_first(c.kept, {}, c.limit, order::smallest);
    // The masks of the ordered pass below it are settled; a part without
    // the pass has none to search.
    std::uint64_t ordered_proven =
        part.first == 0 ? std::clamp<std::uint64_t>(from.proven_below.value_or(1), 1, ordered_end) : ordered_end;
    double work = 0;
    std::size_t peak = 0;
    const auto tell = [&](bool last) {
        c.proven_below = c.settled() && masks ? whole.range.last + 1 : c.proven_residue ? ordered_end : ordered_proven;
        if (reached) {
            reached(c, last);
        }
    };
    const auto keep = [&](const result &r) {
        work += r.work_done;
        peak = std::max(peak, r.peak_table_bytes);
        keep_first(c.kept, index_sets(r), c.limit, order::smallest);
    };

    options each = opts;
    each.time_limit = 0; // the deadline is kept here, across the stretches
    each.progress = nullptr;
    if (!c.proven_residue && part.first == 0 && ordered_proven < ordered_end) {
        // The masks below 2^ordered_bits first, as the meet in the middle
        // over the values that they take; a stop among them keeps only what
        // they found.
        options first = each;
        first.method = engine::mitm;
        first.part = shard{};
        first.resume_from = ordered_proven;
        if (deadline) {
            first.time_limit = std::max(1e-9, std::chrono::duration<double>(*deadline - clock::now()).count());
        }
        const result r = question.find_in(static_cast<std::size_t>(whole.ordered_bits), first);
        keep(r);
        ordered_proven = r.outcome == status::stopped ? std::max(ordered_proven, r.proven_below) : ordered_end;
    }
    if (!c.proven_residue && part.first == 0 && masks) {
        // The first `limit` kept below the masks searched in order, by this
        // run and the ones before it, are the answer: the rule of claims.
        c.proven_below = ordered_proven;
        settle(c);
        if (c.settled()) {
            c.proven_residue = part.last + 1;
        }
    }
    if (!c.proven_residue && ordered_proven >= ordered_end) {
        c.proven_residue = part.first;
        // Every mask of the values, or the first `limit` of them: done.
        if (part.first == 0 && (whole.ordered_bits >= static_cast<int>(n) || c.kept.size() == c.limit)) {
            c.state = status::found;
        }
    }
    auto interval = std::chrono::duration<double>(stretch);
    while (c.proven_residue && !c.settled() && !opts.stop.stop_requested() && !out_of_time()) {
        if (*c.proven_residue > part.last) {
            c.state = status::found;
            break;
        }
        tell(false);
        // A stretch ends by the search's own time limit: the stretch's
        // length, or what is left before the deadline when that is less.
        double length = interval.count();
        if (deadline) {
            length = std::min(length, std::chrono::duration<double>(*deadline - clock::now()).count());
        }
        options next = each;
        next.method = engine::quarters;
        next.resume_residue = c.proven_residue;
        next.time_limit = std::max(1e-9, length);
        const result r = question.find_in(n, next);
        keep(r);
        if (r.outcome != status::stopped) {
            c.proven_residue = part.last + 1;
            c.state = status::found;
        } else if (r.proven_residue && *r.proven_residue > *c.proven_residue) {
            c.proven_residue = r.proven_residue;
        } else {
            interval *= 2; // too short to settle a residue: longer stretches
        }
        if (opts.progress) {
            opts.progress(static_cast<double>(*c.proven_residue - part.first) /
                          static_cast<double>(part.last - part.first + 1));
        }
    }
    if (c.settled() && c.kept.empty()) {
        c.state = status::none;
    }
    tell(true);
    result r;
    r.used = whole;
    r.outcome = c.state;
    r.proven_residue = c.proven_residue;
    r.proven_below = *c.proven_below;
    for (const auto &indices : c.kept) {
        r.subsets.push_back(subset{indices, masks ? std::optional(zeroset::mask_of(indices)) : std::nullopt,
                                   question.sum, question.sums});
    }
    r.proven_first = r.outcome == status::stopped ? 0 : r.subsets.size();
    r.work_done = work;
    r.peak_table_bytes = peak;
    r.seconds = std::chrono::duration<double>(clock::now() - started).count();
    return r;
}

} // namespace detail

result find_resumable(std::span<const std::int64_t> values, std::int64_t target, const options &opts, const claim &from,
                      double stretch, const std::function<void(const claim &, bool last)> &reached)
{
    const detail::resumable_search question{
        values.size(),
        [&](const options &o) { return make_plan(values, target, o); },
        [&](std::size_t first, const options &o) { return find(values.first(first), target, o); },
        target,
        {}};
    return detail::find_resumable(question, opts, from, stretch, reached);
}

result find_resumable(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                      const options &opts, const claim &from, double stretch,
                      const std::function<void(const claim &, bool last)> &reached)
{
    return detail::find_resumable_components(columns, targets, opts, from, stretch, reached,
                                             detail::components_path::automatic,
                                             detail::mixing_multipliers(columns.size()));
}

} // namespace zeroset
