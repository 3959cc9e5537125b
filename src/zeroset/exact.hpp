// Exact arithmetic on subsets and their sums, written once for every engine:
// sums held wide enough never to wrap, the running-sum step, counts that
// saturate, and a subset as a mask or as its indices. Internal to the library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

namespace zeroset::detail {

// Exact subset sums of 64-bit values: up to 2^64 of them, each below 2^63 in
// magnitude, fit 128 bits.
__extension__ typedef __int128 wide_int; // NOLINT(modernize-use-using): __extension__ takes no alias

// Masks of more than 64 values.
__extension__ typedef unsigned __int128 wide_mask; // NOLINT(modernize-use-using): __extension__ takes no alias

// How many values a mask selects.
constexpr int popcount(std::uint64_t m) noexcept
{
    return std::popcount(m);
}

constexpr int popcount(wide_mask m) noexcept
{
    return std::popcount(static_cast<std::uint64_t>(m)) + std::popcount(static_cast<std::uint64_t>(m >> 64));
}

// s + add - drop, exact whenever the result fits 64 bits: the update of a
// running subset sum, whose two terms may each lie beyond 64 bits on their
// own when the values are near the limits.
constexpr std::int64_t step(std::int64_t s, std::int64_t add, std::int64_t drop) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(s) + static_cast<std::uint64_t>(add) -
                                     static_cast<std::uint64_t>(drop));
}

// a + b, held at 2^64 - 1 rather than wrapping: a count that reaches 2^64 - 1
// stands for that many or more.
constexpr std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) noexcept
{
    return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

// A count or width made in 128 bits, x >= 0, held at 2^64 - 1.
constexpr std::uint64_t saturated(wide_int x) noexcept
{
    return x > wide_int{~std::uint64_t{0}} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(x);
}

// Adds counts by size into `into`, held at 2^64 - 1 each.
template <typename Counts> void add_counts(std::vector<std::uint64_t> &into, const Counts &counts)
{
    into.resize(std::max(into.size(), std::size(counts)), 0);
    std::size_t size = 0;
    for (const std::uint64_t c : counts) {
        into[size] = add_saturated(into[size], c);
        ++size;
    }
}

// The indices a mask selects, ascending.
template <typename Mask> std::vector<std::size_t> indices_of(Mask mask)
{
    std::vector<std::size_t> indices;
    indices.reserve(static_cast<std::size_t>(popcount(mask)));
    for (std::size_t i = 0; mask != 0; ++i, mask >>= 1U) {
        if ((mask & 1U) != 0) {
            indices.push_back(i);
        }
    }
    return indices;
}

// The mask of a subset given by its indices, each below the mask's width.
template <typename Mask, typename Indices> Mask mask_of(const Indices &indices) noexcept
{
    Mask m = 0;
    for (const auto i : indices) {
        m |= Mask{1} << i;
    }
    return m;
}

// Whether some subset sum of values, or the target minus one, may lie
// outside 64 bits (false when every one fits).
constexpr bool sums_may_wrap(std::span<const std::int64_t> values, std::int64_t target) noexcept
{
    // Every subset sum lies between the negative total and the positive one.
    wide_int positive = 0;
    wide_int negative = 0;
    for (const std::int64_t v : values) {
        (v > 0 ? positive : negative) += v;
    }
    const auto fits = [](wide_int x) {
        return x >= std::numeric_limits<std::int64_t>::min() && x <= std::numeric_limits<std::int64_t>::max();
    };
    return !fits(positive) || !fits(negative) || !fits(target - positive) || !fits(target - negative);
}

// Whether the values that mask selects add up to target in exact arithmetic;
// bits beyond the values select nothing.
template <typename Mask>
constexpr bool adds_up_exactly(std::span<const std::int64_t> values, Mask mask, std::int64_t target) noexcept
{
    wide_int s = 0;
    for (std::size_t i = 0; i < values.size() && mask != 0; ++i, mask >>= 1U) {
        if ((mask & 1U) != 0) {
            s += values[i];
        }
    }
    return s == target;
}

// The same for a subset given by its indices, where n may exceed 128.
constexpr bool adds_up_exactly(std::span<const std::int64_t> values, std::span<const std::uint32_t> indices,
                               std::int64_t target) noexcept
{
    wide_int s = 0;
    for (const std::uint32_t i : indices) {
        s += values[i];
    }
    return s == target;
}

// Whether the subset (a mask or its indices) adds up, in every component, to
// that component's target in exact arithmetic.
template <typename Subset>
constexpr bool adds_up_in_every(std::span<const std::span<const std::int64_t>> columns, const Subset &subset,
                                std::span<const std::int64_t> targets) noexcept
{
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!adds_up_exactly(columns[c], subset, targets[c])) {
            return false;
        }
    }
    return true;
}

// Sums of the values below each index, modulo 2^64: the update from mask k
// to k + 1 drops the values under its trailing ones and adds the value at its
// lowest zero.
inline std::vector<std::int64_t> prefix_sums(std::span<const std::int64_t> v)
{
    // Modulo 2^64, as the running sums they update are, when sums may wrap.
    std::vector<std::int64_t> prefix(v.size() + 1, 0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        prefix[i + 1] = step(prefix[i], v[i], 0);
    }
    return prefix;
}

// The sum of the values that mask selects, modulo 2^64.
constexpr std::int64_t sum_of(std::span<const std::int64_t> v, std::uint64_t mask) noexcept
{
    std::int64_t s = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (((mask >> i) & 1U) != 0) {
            s = step(s, v[i], 0);
        }
    }
    return s;
}

} // namespace zeroset::detail
