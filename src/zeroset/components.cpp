// Values of several components: the checks of the columns, the exact
// encoding or the mixture, and the answer's sums of each component.
#include "components.hpp"

#include "exact.hpp"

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

// What a search of several components runs on: the encoding, or the mixture.
struct prepared {
    std::optional<encoding> encoded;
    mixture mixed;
};

prepared prepare(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                 const options &opts, components_path path, std::span<const std::uint64_t> multipliers)
{
    prepared p;
    if (path != components_path::mixed) {
        p.encoded = encode(columns, targets);
    }
    // dp needs the encoding; every other engine takes either, and the
    // encoding needs no confirmation of a match.
    if (!p.encoded) {
        p.mixed = mix(columns, targets, multipliers);
    }
    static_cast<void>(opts);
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
    for (std::size_t c = 0; c < columns.size(); ++c) {
        t += (e.reachable ? targets[c] : spans[c].most) * radix[c];
    }
    e.target = static_cast<std::int64_t>(e.reachable ? t : t + 1);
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
    const prepared p = prepare(columns, targets, opts, path, multipliers);
    result r;
    if (p.encoded) {
        r = p.encoded->reachable ? zeroset::find(p.encoded->values, p.encoded->target, opts)
                                 : find_none(p.encoded->values, p.encoded->target, opts);
    } else {
        r = find_mixed(p.mixed.values, p.mixed.target, opts, mixed_components{columns, targets}, !p.mixed.reachable);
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
    const prepared p = prepare(columns, targets, opts, path, multipliers);
    return p.encoded ? zeroset::make_plan(p.encoded->values, p.encoded->target, opts)
                     : plan_mixed(p.mixed.values, p.mixed.target, opts);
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
