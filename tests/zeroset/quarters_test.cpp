// The four-quarter search against brute force, against the meet in the
// middle on larger arrays with planted answers, and across a stop.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stop_token>
#include <vector>

namespace {

using zeroset_test::brute_count;
using zeroset_test::brute_fewest;
using zeroset_test::brute_force;
using zeroset_test::describe;
using zeroset_test::random_values;

std::vector<std::uint64_t> masks_of(const zeroset::result &r)
{
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &s : r.subsets) {
        masks.push_back(s.mask.value_or(0));
    }
    return masks;
}

zeroset::options quarters(std::size_t limit, zeroset::order ranking, bool count, int threads)
{
    zeroset::options o;
    o.method = zeroset::engine::quarters;
    o.limit = limit;
    o.ranking = ranking;
    o.count = count;
    o.threads = threads;
    return o;
}

struct small_case {
    std::int64_t bound;
    std::size_t limit;
    zeroset::order ranking;
    bool count;
    int threads;
};

class QuartersSmall : public testing::TestWithParam<small_case> {};

// Small values give classes of many equal sums and left batches that
// overflow; wide ones give residue classes of one sum or none. Targets are
// sums of random subsets, so that most searches have answers in every
// residue phase, and zero.
TEST_P(QuartersSmall, SameAsBrute)
{
    const small_case c = GetParam();
    std::mt19937_64 gen(static_cast<std::uint64_t>(c.bound) * 31 + c.limit);
    for (int round = 0; round < 12; ++round) {
        const std::size_t n = 8 + static_cast<std::size_t>(round) % 11;
        const std::vector<std::int64_t> v = random_values(gen, n, c.bound);
        std::int64_t target = 0;
        if (round % 3 != 0) {
            const std::uint64_t pick = gen() & ((std::uint64_t{1} << n) - 1);
            for (std::size_t i = 0; i < n; ++i) {
                target += ((pick >> i) & 1U) != 0 ? v[i] : 0;
            }
        }
        const zeroset::result r = zeroset::find(v, target, quarters(c.limit, c.ranking, c.count, c.threads));
        const std::vector<std::uint64_t> want =
            c.ranking == zeroset::order::smallest ? brute_force(v, target, c.limit) : brute_fewest(v, target, c.limit);
        SCOPED_TRACE(describe(v) + " target " + std::to_string(target));
        EXPECT_EQ(r.used.method, zeroset::engine::quarters);
        EXPECT_EQ(masks_of(r), want);
        EXPECT_EQ(r.outcome, want.empty() ? zeroset::status::none : zeroset::status::found);
        if (c.count) {
            EXPECT_EQ(r.count, brute_count(v, target));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuartersSmall,
                         testing::Values(small_case{3, 1, zeroset::order::smallest, false, 1},
                                         small_case{3, 40, zeroset::order::smallest, true, 4},
                                         small_case{3, 3, zeroset::order::fewest, false, 3},
                                         small_case{1000, 1, zeroset::order::smallest, false, 4},
                                         small_case{1000, 5, zeroset::order::fewest, true, 2},
                                         small_case{std::int64_t{1} << 40, 3, zeroset::order::smallest, false, 4},
                                         small_case{std::int64_t{1} << 40, 2, zeroset::order::fewest, true, 4}));

// Values about +-2^40 with answers planted among the highest indices, so
// that they lie past what the ordered first pass covers: the residue classes
// must find them, in the same order as the meet in the middle.
TEST(Quarters, SameAsMitmOnPlantedAnswers)
{
    std::mt19937_64 gen(64);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    for (const std::size_t n : {40U, 44U, 48U}) {
        std::vector<std::int64_t> v(n);
        for (std::int64_t &x : v) {
            x = value(gen);
        }
        // Two answers of the target: one among the top values, one that
        // also takes the lowest.
        std::int64_t target = v[n - 1] + v[n - 5] + v[n / 2] + v[3];
        v[n - 2] = target - v[n - 3] - v[0];
        target = v[n - 2] + v[n - 3] + v[0];
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            zeroset::options mitm;
            mitm.method = zeroset::engine::mitm;
            mitm.limit = 4;
            mitm.ranking = ranking;
            mitm.count = true;
            const zeroset::result want = zeroset::find(v, target, mitm);
            const zeroset::result got = zeroset::find(v, target, quarters(4, ranking, true, 0));
            SCOPED_TRACE(describe(v));
            ASSERT_FALSE(want.subsets.empty());
            EXPECT_EQ(masks_of(got), masks_of(want));
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.outcome, zeroset::status::found);
            EXPECT_LT(*want.subsets.front().mask >> (n - 8), std::uint64_t{1} << 8) << "planted in the top values";
        }
    }
}

// A stop keeps no more proven than what the ordered first pass covers: the
// masks below 2^ordered_bits at most.
TEST(Quarters, StopClaimsNoMoreThanTheOrderedPart)
{
    std::mt19937_64 gen(56);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
    std::vector<std::int64_t> v(56);
    for (std::int64_t &x : v) {
        x = value(gen) * 2; // even: nothing adds up to 1
    }
    std::stop_source source;
    zeroset::options o = quarters(1, zeroset::order::smallest, false, 2);
    o.stop = source.get_token();
    std::vector<double> seen;
    o.progress = [&](double f) {
        seen.push_back(f);
        source.request_stop();
    };
    const zeroset::result r = zeroset::find(v, 1, o);
    EXPECT_EQ(r.outcome, zeroset::status::stopped);
    EXPECT_TRUE(r.subsets.empty());
    EXPECT_LE(r.proven_below, std::uint64_t{1} << r.used.ordered_bits);
    EXPECT_GE(r.used.ordered_bits, r.used.quarter_sizes[0] + r.used.quarter_sizes[1]);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

} // namespace
