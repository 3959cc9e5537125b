// Values of several components: each column divided by the factor its
// values share, then encoded exactly in one value where the spans of their
// sums allow it, else mixed into one value modulo 2^64 and every match
// confirmed in each component. Internal to the library.
#pragma once

#include "engines.hpp"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zeroset::detail {

// One value a subset of values that encodes every component's sum exactly:
// component c's sums lie in [least_c, most_c], and value i is
// sum_c columns[c][i] * radix_c with radix_0 = 1 and radix_{c+1} = radix_c *
// (most_c - least_c + 1), whose last stays within 2^62. Distinct sums of the
// components then have distinct encoded sums, and no sum passes 63 bits.
struct encoding {
    std::vector<std::int64_t> values;
    // The encoded target; when some component's target lies outside its
    // sums (reachable false), one past the largest encoded sum.
    std::int64_t target = 0;
    bool reachable = true;
    // One past the largest encoded sum: a target that no subset reaches.
    std::int64_t past_largest = 0;
};

// The encoding, or nullopt when the spans multiply past 2^62.
std::optional<encoding> encode(std::span<const std::span<const std::int64_t>> columns,
                               std::span<const std::int64_t> targets);

// The values mixed: value i is sum_c multipliers[c] * columns[c][i] modulo
// 2^64, the target likewise; `reachable` false when some component's target
// lies outside its sums.
struct mixture {
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    bool reachable = true;
};
mixture mix(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
            std::span<const std::uint64_t> multipliers);

// The fixed odd multipliers of `count` components: the same on every run,
// so that plans and searches repeat.
std::vector<std::uint64_t> mixing_multipliers(std::size_t count);

// Which of the two a search of several components takes: `automatic`
// chooses as find does; the others force one (mixed always exists).
enum class components_path { automatic, encoded, mixed };

// find and make_plan of several components, by the path asked for, with
// these multipliers for the mixed one (tests choose multipliers whose mixed
// sums collide).
result find_components(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                       const options &opts, components_path path, std::span<const std::uint64_t> multipliers);
plan plan_components(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                     const options &opts, components_path path, std::span<const std::uint64_t> multipliers);

// The question a resumable search stretches over (resumable.cpp): its
// values' count, its plan, the search of its first `first` values, and the
// sum (and sums of each component) that every answer adds up to.
struct resumable_search {
    std::size_t values = 0;
    std::function<plan(const options &)> plan_of;
    std::function<result(std::size_t first, const options &)> find_in;
    std::int64_t sum = 0;
    std::vector<std::int64_t> sums;
};
result find_resumable(const resumable_search &question, const options &opts, const claim &from, double stretch,
                      const std::function<void(const claim &, bool last)> &reached);
// find_resumable of several components, by the path asked for.
result find_resumable_components(std::span<const std::span<const std::int64_t>> columns,
                                 std::span<const std::int64_t> targets, const options &opts, const claim &from,
                                 double stretch, const std::function<void(const claim &, bool last)> &reached,
                                 components_path path, std::span<const std::uint64_t> multipliers);

// In the front (zeroset.cpp): the plan and search of mixed values, dp
// never among the engines; with `none` (a target no subset reaches), the
// search's end written at once where the search would settle it so.
plan plan_mixed(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                const mixed_components *mixed = nullptr);
result find_mixed(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                  const mixed_components &mixed, bool none);
// make_plan and find of one value a subset, the components encoded in it
// (null for values of one component) carried to the engines that solve the
// components themselves (problem::components).
plan plan_encoded(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                  const mixed_components *components);
result find_encoded(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                    const mixed_components *components);
// find of a target no subset reaches: the plan followed as the search would,
// and its end written at once where the search would settle it so.
result find_none(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                 const mixed_components *components = nullptr);

} // namespace zeroset::detail
