// Values of several components: the checks of the columns, the exact
// encoding or the mixture, and the answer's sums of each component.
#include "components.hpp"

#include "exact.hpp"
#include "factor.hpp"

#include <zeroset/zeroset.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeroset::detail {

namespace {

// The least and the most that subsets of a column add up to, exactly.
struct sums_span {
    wide_int least = 0;
    wide_int most = 0;
};

sums_span span_of(std::span<const std::int64_t> column) noexcept
{
    sums_span s;
    for (const std::int64_t v : column) {
        (v < 0 ? s.least : s.most) += v;
    }
    return s;
}

bool reaches(const sums_span &s, std::int64_t target) noexcept
{
    return target >= s.least && target <= s.most;
}

// The most an encoding's radix may reach: sums then stay below 2^62 in
// magnitude, and their differences within 63 bits.
constexpr wide_int max_radix = wide_int{1} << 62;

void check(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
           const options &opts)
{
    if (columns.empty()) {
        throw error("no column of values: give at least one", error_kind::invalid_input);
    }
    for (std::size_t c = 1; c < columns.size(); ++c) {
        if (columns[c].size() != columns[0].size()) {
            throw error("column " + std::to_string(c + 1) + " holds " + std::to_string(columns[c].size()) +
                            " values; column 1 holds " + std::to_string(columns[0].size()),
                        error_kind::invalid_input);
        }
    }
    if (targets.size() != columns.size()) {
        throw error(std::to_string(targets.size()) + (targets.size() == 1 ? " target" : " targets") + " for " +
                        std::to_string(columns.size()) + (columns.size() == 1 ? " column" : " columns") +
                        ": give one target a column",
                    error_kind::invalid_input);
    }
    if (opts.tolerance && columns.size() > 1) {
        throw error("a tolerance takes values of one component, not " + std::to_string(columns.size()),
                    error_kind::invalid_options, "tolerance");
    }
}

// Every answer adds up to the targets exactly, so its sums are the targets;
// with one column and a tolerance, its own sum.
void put_sums(result &r, std::span<const std::int64_t> targets)
{
    for (subset &s : r.subsets) {
        if (targets.size() == 1) {
            s.sums = {s.sum};
        } else {
            s.sums.assign(targets.begin(), targets.end());
            s.sum = targets[0];
        }
    }
}

// What a search of several components runs on: the encoding, or the
// mixture, of the columns divided by the factor each one's values share
// (the same subsets add up, over spans that much narrower), and those
// columns and targets, which confirm the mixture's matches.
struct prepared {
    std::vector<std::vector<std::int64_t>> divided;
    std::vector<std::span<const std::int64_t>> columns;
    std::vector<std::int64_t> targets;
    std::optional<encoding> encoded;
    mixture mixed;
};

prepared prepare(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                 components_path path, std::span<const std::uint64_t> multipliers)
{
    prepared p;
    p.columns.assign(columns.begin(), columns.end());
    p.targets.assign(targets.begin(), targets.end());
    p.divided.reserve(columns.size());
    bool reachable = true;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        shared_factor f = factor_of(columns[c], targets[c]);
        reachable = reachable && f.reachable;
        p.divided.push_back(std::move(f.values));
        if (!p.divided.back().empty()) {
            p.columns[c] = p.divided.back();
            p.targets[c] = f.target;
        }
    }
    if (!reachable) {
        // A target of no multiple of its column's factor: none adds up, as
        // the columns as given, whose targets no subset reaches, say.
        p.columns.assign(columns.begin(), columns.end());
        p.targets.assign(targets.begin(), targets.end());
    }
    // The encoding wherever it fits: dp needs it, it needs no confirmation
    // of a match, and the common factor applies to it. The other engines
    // took as long on either (market-split rows of 30 to 50 values, by
    // mitm and quarters), whose residue classes are as even on both.
    if (path != components_path::mixed) {
        p.encoded = encode(p.columns, p.targets);
    }
    if (p.encoded && !reachable) {
        p.encoded->reachable = false;
        p.encoded->target = p.encoded->past_largest;
    }
    if (!p.encoded) {
        p.mixed = mix(p.columns, p.targets, multipliers);
        p.mixed.reachable = p.mixed.reachable && reachable;
    }
    return p;
}

} // namespace

std::optional<encoding> encode(std::span<const std::span<const std::int64_t>> columns,
                               std::span<const std::int64_t> targets)
{
    std::vector<wide_int> radix(columns.size() + 1, 1);
    std::vector<sums_span> spans(columns.size());
    encoding e;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        spans[c] = span_of(columns[c]);
        const wide_int width = spans[c].most - spans[c].least + 1;
        if (width > max_radix / radix[c]) {
            return std::nullopt;
        }
        radix[c + 1] = radix[c] * width;
        e.reachable = e.reachable && reaches(spans[c], targets[c]);
    }
    const std::size_t n = columns.empty() ? 0 : columns[0].size();
    e.values.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        wide_int v = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            v += columns[c][i] * radix[c];
        }
        e.values[i] = static_cast<std::int64_t>(v);
    }
    wide_int t = 0;
    wide_int largest = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Within its span a target adds at most the width's share of the
        // last radix; one outside it is never encoded.
        t += e.reachable ? targets[c] * radix[c] : 0;
        largest += spans[c].most * radix[c];
    }
    e.past_largest = static_cast<std::int64_t>(largest + 1);
    e.target = e.reachable ? static_cast<std::int64_t>(t) : e.past_largest;
    return e;
}

mixture mix(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
            std::span<const std::uint64_t> multipliers)
{
    mixture m;
    const std::size_t n = columns.empty() ? 0 : columns[0].size();
    std::vector<std::uint64_t> values(n, 0);
    std::uint64_t target = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::uint64_t k = multipliers[c];
        for (std::size_t i = 0; i < n; ++i) {
            values[i] += k * static_cast<std::uint64_t>(columns[c][i]);
        }
        target += k * static_cast<std::uint64_t>(targets[c]);
        m.reachable = m.reachable && reaches(span_of(columns[c]), targets[c]);
    }
    m.values.reserve(n);
    for (const std::uint64_t v : values) {
        m.values.push_back(static_cast<std::int64_t>(v));
    }
    m.target = static_cast<std::int64_t>(target);
    return m;
}

std::vector<std::uint64_t> mixing_multipliers(std::size_t count)
{
    // splitmix64 from a fixed seed: well spread, odd so that each component
    // keeps every bit of its sums modulo 2^64.
    std::uint64_t state = 0x7a65726f73657431U;
    std::vector<std::uint64_t> k(count);
    for (std::uint64_t &x : k) {
        state += 0x9e3779b97f4a7c15U;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9U;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebU;
        x = (z ^ (z >> 31U)) | 1U;
    }
    return k;
}

result find_components(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                       const options &opts, components_path path, std::span<const std::uint64_t> multipliers)
{
    check(columns, targets, opts);
    if (columns.size() == 1) {
        result r = zeroset::find(columns[0], targets[0], opts);
        put_sums(r, targets);
        return r;
    }
    const prepared p = prepare(columns, targets, path, multipliers);
    const mixed_components components{p.columns, p.targets};
    options searched = opts;
    if (opts.residues.done) {
        // The ranges' subsets told with every component's sum.
        searched.residues.done = [&opts, targets](const residue_range &range, const result &settled) {
            result told = settled;
            put_sums(told, targets);
            opts.residues.done(range, told);
        };
    }
    result r;
    if (p.encoded) {
        r = p.encoded->reachable ? find_encoded(p.encoded->values, p.encoded->target, searched, &components)
                                 : find_none(p.encoded->values, p.encoded->target, searched, &components);
    } else {
        r = find_mixed(p.mixed.values, p.mixed.target, searched, mixed_components{p.columns, p.targets},
                       !p.mixed.reachable);
    }
    put_sums(r, targets);
    return r;
}

plan plan_components(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                     const options &opts, components_path path, std::span<const std::uint64_t> multipliers)
{
    check(columns, targets, opts);
    if (columns.size() == 1) {
        return zeroset::make_plan(columns[0], targets[0], opts);
    }
    const prepared p = prepare(columns, targets, path, multipliers);
    const mixed_components components{p.columns, p.targets};
    return p.encoded ? plan_encoded(p.encoded->values, p.encoded->target, opts, &components)
                     : plan_mixed(p.mixed.values, p.mixed.target, opts, &components);
}

result find_resumable_components(std::span<const std::span<const std::int64_t>> columns,
                                 std::span<const std::int64_t> targets, const options &opts, const claim &from,
                                 double stretch, const std::function<void(const claim &, bool last)> &reached,
                                 components_path path, std::span<const std::uint64_t> multipliers)
{
    check(columns, targets, opts);
    // Each stretch is the search of the components as find runs it, on the
    // same encoding or mixture every time: the same plan, the same residues.
    const resumable_search question{
        columns[0].size(),
        [&](const options &o) { return plan_components(columns, targets, o, path, multipliers); },
        [&](std::size_t first, const options &o) {
            std::vector<std::span<const std::int64_t>> front;
            front.reserve(columns.size());
            for (const auto &c : columns) {
                front.push_back(c.first(first));
            }
            return find_components(front, targets, o, path, multipliers);
        },
        targets[0],
        {targets.begin(), targets.end()}};
    return find_resumable(question, opts, from, stretch, reached);
}

} // namespace zeroset::detail

namespace zeroset {

plan make_plan(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
               const options &opts)
{
    return detail::plan_components(columns, targets, opts, detail::components_path::automatic,
                                   detail::mixing_multipliers(columns.size()));
}

result find(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
            const options &opts)
{
    return detail::find_components(columns, targets, opts, detail::components_path::automatic,
                                   detail::mixing_multipliers(columns.size()));
}

} // namespace zeroset
