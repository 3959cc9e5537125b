// The exact arithmetic every engine shares, against sums made in 128 bits
// over every subset, on values near the 64-bit limits where faults hide.
#include "brute.hpp"
#include "exact.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

using zeroset::detail::wide_mask;
using zeroset_test::exact_sum;

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t all64 = ~std::uint64_t{0};

// Each value is widened as it is added, so the total does not wrap and can stand as the truth for
// code that works in 64 bits. Bits of mask at or past v.size() are ignored, and v may hold at most
// 64 values, since a longer shift would be undefined.
exact_sum exact_of(const std::vector<std::int64_t> &v, std::uint64_t mask)
{
    exact_sum s = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        s += ((mask >> i) & 1U) != 0 ? v[i] : 0;
    }
    return s;
}

// Arrays whose subset sums pass 64 bits one way or the other, or just fit.
std::vector<std::vector<std::int64_t>> near_limits()
{
    // {max64 - 3, 1, 1, 1, 1, -5} reaches max64 with three of its ones and passes it with the
    // fourth; {min64 + 2, -1, -1, 3} gets down to min64 exactly and no further.
    std::vector<std::vector<std::int64_t>> arrays = {
        {max64, max64, 1, -1},       {min64, min64, -1, 1, 2}, {max64, min64, max64, min64, 0},
        {max64 - 3, 1, 1, 1, 1, -5}, {min64 + 2, -1, -1, 3},   {1, 2, 3, 4, 5, 6},
    };
    std::mt19937_64 random(2026);
    const std::int64_t pool[] = {max64, min64, max64 - 1, min64 + 1, std::int64_t{1} << 62, -(std::int64_t{1} << 62),
                                 1,     -1,    0,         7};
    for (int k = 0; k < 40; ++k) {
        // One to seven values keep the walk over every subset at 128 masks or fewer, and the fixed
        // seed gives the same arrays in each run.
        std::vector<std::int64_t> v(1 + random() % 7);
        for (std::int64_t &x : v) {
            x = pool[random() % std::size(pool)];
        }
        arrays.push_back(v);
    }
    return arrays;
}

TEST(ExactArithmetic, RunningSumsFollowEveryMaskModulo64Bits)
{
    for (const std::vector<std::int64_t> &v : near_limits()) {
        const std::vector<std::int64_t> prefix = zeroset::detail::prefix_sums(v);
        std::int64_t s = 0;
        // The last k is 2^n - 2: from the full mask, low would equal n and v[low] would read past
        // the end.
        for (std::uint64_t k = 0; k < (std::uint64_t{1} << v.size()) - 1; ++k) {
            // The first cast reduces the sum modulo 2^64 and the second reads it as signed: max64
            // + max64 is 2^64 - 2, which becomes -2.
            const auto want = static_cast<std::int64_t>(static_cast<std::uint64_t>(exact_of(v, k)));
            ASSERT_EQ(zeroset::detail::sum_of(v, k), want) << zeroset_test::describe(v) << " mask " << k;
            ASSERT_EQ(s, want) << zeroset_test::describe(v) << " mask " << k;
            // From k to k + 1: drop the values under k's trailing ones, add
            // the value at its lowest zero.
            const auto low = static_cast<std::size_t>(std::countr_one(k));
            // From k = 5 (101) to 6 (110), low is 1: v[0] leaves the sum and v[1] enters it.
            s = zeroset::detail::step(s, v[low], prefix[low]);
        }
    }
}

TEST(ExactArithmetic, MatchesAreConfirmedInWholeNumbers)
{
    for (const std::vector<std::int64_t> &v : near_limits()) {
        for (std::uint64_t k = 1; k < (std::uint64_t{1} << v.size()); ++k) {
            const exact_sum exact = exact_of(v, k);
            // The targets a modulo sum matches: the true one, and the wrapped
            // one where it differs.
            const auto wrapped = static_cast<std::int64_t>(static_cast<std::uint64_t>(exact));
            // For max64 + max64 the wrapped target is -2 while the exact sum is 2^64 - 2, so the
            // match must be refused. Where nothing wrapped, the two are equal and it must be
            // accepted.
            EXPECT_EQ(zeroset::detail::adds_up_exactly(v, k, wrapped), exact == wrapped)
                << zeroset_test::describe(v) << " mask " << k;
            EXPECT_EQ(zeroset::detail::adds_up_exactly(v, wide_mask{k}, wrapped), exact == wrapped);
            std::vector<std::uint32_t> indices;
            // The third form takes the subset as 32-bit indices; all three forms must give the
            // same verdict.
            for (const std::size_t i : zeroset::indices_of(k)) {
                indices.push_back(static_cast<std::uint32_t>(i));
            }
            EXPECT_EQ(zeroset::detail::adds_up_exactly(v, std::span<const std::uint32_t>(indices), wrapped),
                      exact == wrapped);
        }
    }
}

TEST(ExactArithmetic, SumsMayWrapExactlyWhenSomeSubsetOrItsRestPasses64Bits)
{
    const auto fits = [](exact_sum x) { return x >= min64 && x <= max64; };
    for (const std::vector<std::int64_t> &v : near_limits()) {
        for (const std::int64_t target : {std::int64_t{0}, std::int64_t{-1}, max64, min64}) {
            bool wraps = false;
            for (std::uint64_t k = 0; k < (std::uint64_t{1} << v.size()); ++k) {
                const exact_sum s = exact_of(v, k);
                // The rest can leave 64 bits when the sum does not: with target 0 and s = min64 it
                // is 2^63, one past max64, while with target -1 it is max64 and fits.
                wraps = wraps || !fits(s) || !fits(exact_sum{target} - s);
            }
            // Equality tests both directions: a warning where every sum and rest fits fails just
            // as a missed one does.
            EXPECT_EQ(zeroset::detail::sums_may_wrap(v, target), wraps)
                << zeroset_test::describe(v) << " target " << target;
        }
    }
}

TEST(ExactArithmetic, SaturatingAdditionHoldsAtTheTop)
{
    struct row {
        std::uint64_t a, b, sum;
    };
    // The last two rows lie on either side of the edge: 2^63 + 2^63 is 2^64, which plain unsigned
    // addition turns into 0, and one less is 2^64 - 1, a true sum equal to the ceiling.
    const row rows[] = {
        {0, 0, 0},
        {1, 2, 3},
        {all64 - 1, 1, all64},
        {all64 - 1, 2, all64},
        {all64, all64, all64},
        {std::uint64_t{1} << 63, std::uint64_t{1} << 63, all64},
        {(std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63, all64},
    };
    for (const row &r : rows) {
        EXPECT_EQ(zeroset::detail::add_saturated(r.a, r.b), r.sum) << r.a << " + " << r.b;
        EXPECT_EQ(zeroset::detail::add_saturated(r.b, r.a), r.sum) << r.b << " + " << r.a;
    }
    using zeroset::detail::saturated;
    using zeroset::detail::wide_int;
    // all64 is widened first, so that adding 1 or multiplying by 4 makes a number truly above 64
    // bits for saturated to cut down.
    EXPECT_EQ(saturated(wide_int{all64} - 1), all64 - 1);
    EXPECT_EQ(saturated(wide_int{all64}), all64);
    EXPECT_EQ(saturated(wide_int{all64} + 1), all64);
    EXPECT_EQ(saturated(wide_int{all64} * 4), all64);
    std::vector<std::uint64_t> counts = {1, all64 - 1};
    // The shorter list grows to the length of the added one: 1 + 2 is 3, all64 - 1 + 5 stops at
    // all64, and the 7 meets no earlier count.
    zeroset::detail::add_counts(counts, std::vector<std::uint64_t>{2, 5, 7});
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{3, all64, 7}));
}

TEST(ExactArithmetic, MasksAndIndicesRoundTripAtEveryWidth)
{
    const std::vector<std::vector<std::size_t>> sets = {{}, {0}, {63}, {0, 1, 2}, {5, 31, 32, 62, 63}};
    for (const std::vector<std::size_t> &s : sets) {
        const std::uint64_t m = zeroset::mask_of(s);
        EXPECT_EQ(std::popcount(m), static_cast<int>(s.size()));
        EXPECT_EQ(zeroset::indices_of(m), s);
    }
    EXPECT_EQ(zeroset::mask_of(std::vector<std::size_t>{0, 63}), 1U | (std::uint64_t{1} << 63));
    EXPECT_EQ(zeroset::indices_of(all64).size(), 64U);

    const std::vector<std::size_t> wide = {0, 63, 64, 100, 127};
    const auto m = zeroset::detail::mask_of<wide_mask>(wide);
    EXPECT_EQ(zeroset::detail::popcount(m), 5);
    EXPECT_EQ(zeroset::detail::indices_of(m), wide);
    // Shifting by 64 drops indices 0 and 63 and moves 64, 100 and 127 to bits 0, 36 and 63.
    EXPECT_EQ(static_cast<std::uint64_t>(m >> 64), (std::uint64_t{1} << 63) | (std::uint64_t{1} << 36) | 1U);
}

} // namespace
