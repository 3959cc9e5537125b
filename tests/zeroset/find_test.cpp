// The answers of every engine, at every thread count, against the search
// module's buscar (target 0) and against a brute force (any target, several
// subsets).
#include "brute.hpp"
#include "suma.h"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using zeroset_test::brute_force;
using zeroset_test::describe;
using zeroset_test::random_values;

constexpr std::size_t budget = std::size_t{256} << 20;
// The engines that the tests against buscar and most of those against the brute force loop over.
// dp needs a table as wide as the span of the sums, so each loop has its own way round dp on wide
// values.
const zeroset::engine all_engines[] = {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::dp};

// Every search made through here has the same memory budget, so whether dp can plan an array
// depends on the array and the request, not on the machine.
zeroset::options with(zeroset::engine method, int threads, std::size_t limit = 1)
{
    zeroset::options opts;
    opts.method = method;
    opts.threads = threads;
    opts.limit = limit;
    opts.memory_budget = budget;
    return opts;
}

// The masks of a result, after checking that each subset is what it claims.
std::vector<std::uint64_t> masks_of(const zeroset::result &r, const std::vector<std::int64_t> &v, std::int64_t target)
{
    // The masks keep the order of r.subsets, so comparing them with an expected list checks the
    // ranking as well as the members. Both the mask and the sum are rebuilt from the indices
    // alone, which catches a result whose fields disagree. Only for arrays of at most 64 values,
    // whose subset sums fit 64 bits.
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &s : r.subsets) {
        EXPECT_TRUE(s.mask.has_value());
        std::uint64_t from_indices = 0;
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < s.indices.size(); ++k) {
            EXPECT_LT(s.indices[k], v.size());
            if (k > 0) {
                EXPECT_LT(s.indices[k - 1], s.indices[k]) << "indices must ascend";
            }
            from_indices |= std::uint64_t{1} << s.indices[k];
            sum += v[s.indices[k]];
        }
        EXPECT_EQ(s.mask.value_or(0), from_indices);
        EXPECT_EQ(s.sum, target);
        EXPECT_EQ(sum, target);
        masks.push_back(s.mask.value_or(0));
    }
    return masks;
}

// Arrays for the comparison with buscar: every n from 0 to 24, with values
// where zero sums are common (small bounds) and where they are rare (the
// whole 32-bit range, where most searches scan every mask).
struct array_case {
    std::vector<std::int64_t> values;
    // What buscar returned for the same values; 0 stands for no zero-sum subset.
    Set expected;
};

const std::vector<array_case> &arrays_for_buscar()
{
    // Built on the first call and then shared by all the thread counts, so buscar runs once for
    // each of the 75 arrays (25 lengths by 3 bounds) in a process.
    static const std::vector<array_case> arrays = [] {
        std::vector<array_case> out;
        const std::int64_t bounds[] = {3, 1000, std::numeric_limits<std::int32_t>::max()};
        std::mt19937_64 gen(2026);
        for (std::size_t n = 0; n <= 24; ++n) {
            for (const std::int64_t bound : bounds) {
                std::vector<std::int64_t> v = random_values(gen, n, bound);
                std::vector<std::int32_t> a;
                // x is a reference, so the raised value is stored in v too, and buscar and the
                // engines search the same numbers.
                for (std::int64_t &x : v) {
                    // Negations of the 32-bit minimum do not fit 32 bits.
                    x = std::max<std::int64_t>(x, -std::numeric_limits<std::int32_t>::max());
                    a.push_back(static_cast<std::int32_t>(x));
                }
                const Set expected = buscar(a.data(), static_cast<std::int32_t>(a.size()));
                out.push_back(array_case{v, expected});
            }
        }
        return out;
    }();
    return arrays;
}

// The largest magnitude in v, or 0 when v is empty. Negating x needs values above the 64-bit
// minimum, which the clamp in arrays_for_buscar ensures.
std::int64_t widest(const std::vector<std::int64_t> &v)
{
    std::int64_t w = 0;
    for (const std::int64_t x : v) {
        w = std::max(w, x < 0 ? -x : x);
    }
    return w;
}

// The parameter is the number of threads, so a failure that depends on how the work is split shows
// up under its own test name.
class SameAsBuscar : public testing::TestWithParam<int> {};

TEST_P(SameAsBuscar, EveryEngineGivesTheSmallestZeroSumMask)
{
    const int threads = GetParam();
    for (const array_case &c : arrays_for_buscar()) {
        SCOPED_TRACE(describe(c.values));
        for (const zeroset::engine method : all_engines) {
            SCOPED_TRACE(zeroset::to_string(method));
            const zeroset::options opts = with(method, threads);
            // Planning is tried apart from searching, so that only a refusal to plan is excused;
            // an error thrown by find itself still fails the test.
            if (method == zeroset::engine::dp) {
                // The table of a wide span does not fit the budget; dp must
                // then say so rather than answer. A narrow one always fits.
                try {
                    static_cast<void>(zeroset::make_plan(c.values, 0, opts));
                } catch (const zeroset::error &) {
                    // A refusal is accepted only if some value is larger than 1000 in magnitude.
                    // On the arrays drawn with the bounds 3 and 1000, dp has to plan and then
                    // answer.
                    EXPECT_GT(widest(c.values), 1000);
                    continue;
                }
            }
            const zeroset::result r = zeroset::find(c.values, 0, opts);
            if (c.expected == 0) {
                EXPECT_EQ(r.outcome, zeroset::status::none);
                EXPECT_TRUE(r.subsets.empty());
            } else {
                EXPECT_EQ(r.outcome, zeroset::status::found);
                // The limit is 1, so the whole list must be the one mask that buscar found, the
                // same at every thread count.
                ASSERT_EQ(masks_of(r, c.values, 0), std::vector<std::uint64_t>{c.expected});
            }
        }
    }
}

// The end of the range is left out: 1 to 16 threads, each test named by its number.
INSTANTIATE_TEST_SUITE_P(Threads, SameAsBuscar, testing::Range(1, 17),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param); });

TEST(SameAsBrute, AnyTargetAndTheKSmallest)
{
    std::mt19937_64 gen(7);
    const std::int64_t bounds[] = {2, 50, std::int64_t{1} << 40};
    const std::size_t limits[] = {1, 2, 5, 40};
    const int threads[] = {1, 3, 16};
    for (std::size_t n = 0; n <= 16; ++n) {
        for (const std::int64_t bound : bounds) {
            const std::vector<std::int64_t> v = random_values(gen, n, bound);
            // A target some subset reaches, and one drawn at random.
            std::int64_t reachable = 0;
            // The values at even indices: for n = 5 the target is v[0] + v[2] + v[4]. With n = 0
            // it stays 0.
            for (std::size_t i = 0; i < n; i += 2) {
                reachable += v[i];
            }
            std::uniform_int_distribution<std::int64_t> any(-3 * bound, 3 * bound);
            // The random target is drawn once, as the list is made, so every limit and engine
            // below answers the same question.
            for (const std::int64_t target : {reachable, any(gen)}) {
                for (const std::size_t limit : limits) {
                    const std::vector<std::uint64_t> expected = brute_force(v, target, limit);
                    for (const zeroset::engine method : all_engines) {
                        // One thread count for each pair of n and limit, rather than all three,
                        // keeps the run short: n = 3 with limit 5 gives index 8 % 3 = 2, so 16
                        // threads.
                        const int t = threads[(n + limit) % 3];
                        SCOPED_TRACE(describe(v) + " target " + std::to_string(target) + " limit " +
                                     std::to_string(limit) + " " + zeroset::to_string(method) + " threads " +
                                     std::to_string(t));
                        zeroset::options opts = with(method, t, limit);
                        // Sums of values up to 2^40 span too much for a dp table within the
                        // budget, so the automatic choice is tested there instead.
                        if (method == zeroset::engine::dp && bound > 1000) {
                            opts.method = zeroset::engine::automatic;
                        }
                        const zeroset::result r = zeroset::find(v, target, opts);
                        EXPECT_EQ(masks_of(r, v, target), expected);
                        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
                    }
                }
            }
        }
    }
}

// The fewest order and counting, by every engine, past the first masks that
// are scanned directly (n > 12), with many equal values among them.
TEST(SameAsBrute, FewestFirstAndTheCount)
{
    std::mt19937_64 gen(11);
    const std::int64_t bounds[] = {2, 50, std::int64_t{1} << 40};
    const int threads[] = {1, 3, 8};
    // Counts the engine runs, including those dp skips. It picks the thread count and, by its
    // parity, the order of the counting search below.
    int round = 0;
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{14}, std::size_t{18}}) {
        for (const std::int64_t bound : bounds) {
            const std::vector<std::int64_t> v = random_values(gen, n, bound);
            std::int64_t reachable = 0;
            // For n = 14 these are the values at 1, 4, 7, 10 and 13, so some subset of at most
            // five values reaches the target. For n of 0 or 1 the loop adds nothing and the target
            // is 0.
            for (std::size_t i = 1; i < n; i += 3) {
                reachable += v[i];
            }
            std::uniform_int_distribution<std::int64_t> any(-2 * bound, 2 * bound);
            for (const std::int64_t target : {reachable, any(gen)}) {
                // The count covers every subset that adds up, whatever the limit, so one value
                // serves all three limits.
                const std::uint64_t count = zeroset_test::brute_count(v, target);
                for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
                    const std::vector<std::uint64_t> expected = zeroset_test::brute_fewest(v, target, limit);
                    for (const zeroset::engine method : all_engines) {
                        const int t = threads[round++ % 3];
                        SCOPED_TRACE(describe(v) + " target " + std::to_string(target) + " limit " +
                                     std::to_string(limit) + " " + zeroset::to_string(method) + " threads " +
                                     std::to_string(t));
                        zeroset::options opts = with(method, t, limit);
                        if (method == zeroset::engine::dp && bound > 1000) {
                            continue; // beyond the budget, as the table above shows
                        }
                        opts.ranking = zeroset::order::fewest;
                        const zeroset::result r = zeroset::find(v, target, opts);
                        EXPECT_EQ(masks_of(r, v, target), expected);
                        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
                        EXPECT_FALSE(r.count.has_value()) << "counted unasked";

                        // A count in the fewest order is dp's only where it keeps sizes apart: never.
                        opts.count = true;
                        // The round has already moved on by one here. Three engines take a turn
                        // for each limit, so an engine meets odd and even rounds in turn: the
                        // first runs at 1, 4, 7 and so gets smallest, fewest, smallest. That gives
                        // the engines other than dp both orders.
                        opts.ranking = round % 2 == 0 && method != zeroset::engine::dp ? zeroset::order::fewest
                                                                                       : zeroset::order::smallest;
                        const zeroset::result c = zeroset::find(v, target, opts);
                        const bool fewest = opts.ranking == zeroset::order::fewest;
                        EXPECT_EQ(c.count, std::optional<std::uint64_t>(
                                               fewest ? zeroset_test::brute_count_fewest(v, target) : count));
                        ASSERT_TRUE(c.counted_sizes.has_value());
                        // expected is in the fewest order, so its first mask has the least size; 1
                        // is where the sizes start when nothing adds up.
                        const std::size_t least =
                            expected.empty() ? 1 : static_cast<std::size_t>(std::popcount(expected.front()));
                        // The sizes that the count covers: 1 to n in the smallest order, the
                        // answer's size alone in the fewest order, and 1 to n again when that
                        // order finds nothing. For n = 0 this reads 1 to 0, an empty range.
                        EXPECT_EQ(c.counted_sizes->least, fewest ? least : 1);
                        EXPECT_EQ(c.counted_sizes->most, fewest && !expected.empty() ? least : n);
                        // Counting must not change the list, which still stops at the limit.
                        EXPECT_EQ(masks_of(c, v, target), fewest ? expected : brute_force(v, target, limit));
                    }
                }
            }
        }
    }
}

// The count of the fewest order, whatever the engine and the plan: the
// subsets of the answer's size (and of at most max_size values), or none.
TEST(SameAsBrute, TheCountOfTheFewestOrderIsOfTheAnswersSize)
{
    std::mt19937_64 gen(23);
    // In the first array the single 0 is the answer: size 1, count 1. The second has 5 in its
    // place, so the least size is 2 and the count is 7: three -3 with two 3 make six pairs, and -1
    // with 1 makes another.
    std::vector<std::vector<std::int64_t>> arrays{{-3, -3, -2, -1, -3, 3, 0, 1, 3, -2, -2, -2},
                                                  {-3, -3, -2, -1, -3, 3, 5, 1, 3, -2, -2, -2}};
    for (const std::size_t n : {std::size_t{9}, std::size_t{16}, std::size_t{20}}) {
        arrays.push_back(random_values(gen, n, 9));
        arrays.push_back(random_values(gen, n, 1000));
    }
    int round = 0;
    for (const std::vector<std::int64_t> &v : arrays) {
        // A limit of all ones asks for every subset, since the expected counts are worked out from
        // the full list.
        const std::vector<std::uint64_t> all = brute_force(v, 0, ~std::size_t{0});
        for (const std::size_t max_size : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
            std::vector<std::uint64_t> within = all;
            // A max_size of 0 means no bound, so nothing is removed then.
            std::erase_if(within, [&](std::uint64_t m) {
                return max_size != 0 && static_cast<std::size_t>(std::popcount(m)) > max_size;
            });
            std::size_t least = 0;
            for (const std::uint64_t m : within) {
                const auto size = static_cast<std::size_t>(std::popcount(m));
                // 0 marks that no subset has been seen yet, so the first size replaces it rather
                // than losing to it in the minimum. It remains 0 if nothing is within max_size,
                // and the count below is then 0 as well.
                least = least == 0 ? size : std::min(least, size);
            }
            const auto expected =
                static_cast<std::uint64_t>(std::count_if(within.begin(), within.end(), [&](std::uint64_t m) {
                    return static_cast<std::size_t>(std::popcount(m)) == least;
                }));
            // quarters and ksum join here, while dp is left out because it refuses this request,
            // as the end of the test shows.
            for (const zeroset::engine method : {zeroset::engine::automatic, zeroset::engine::mitm,
                                                 zeroset::engine::quarters, zeroset::engine::ksum}) {
                for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
                    const int t = 1 + round++ % 3;
                    SCOPED_TRACE(describe(v) + " max " + std::to_string(max_size) + " " + zeroset::to_string(method) +
                                 " limit " + std::to_string(limit) + " threads " + std::to_string(t));
                    zeroset::options opts = with(method, t, limit);
                    opts.ranking = zeroset::order::fewest;
                    opts.max_size = max_size;
                    opts.count = true;
                    const zeroset::result r = zeroset::find(v, 0, opts);
                    ASSERT_NE(r.outcome, zeroset::status::stopped);
                    EXPECT_EQ(r.count, std::optional<std::uint64_t>(expected));
                    ASSERT_TRUE(r.counted_sizes.has_value());
                    // With no answer, the count of 0 speaks for every size searched: for 12 values
                    // and max_size 5, sizes 1 to 5; without a bound, 1 to 12. With an answer, both
                    // ends are its size.
                    const std::size_t most = std::min(v.size(), max_size == 0 ? v.size() : max_size);
                    EXPECT_EQ(r.counted_sizes->least, least == 0 ? 1 : least);
                    EXPECT_EQ(r.counted_sizes->most, least == 0 ? most : least);
                }
            }
        }
    }
    zeroset::options by_dp = with(zeroset::engine::dp, 1);
    by_dp.ranking = zeroset::order::fewest;
    by_dp.count = true;
    // dp must throw here rather than return a count over all sizes, which would look like a valid
    // answer to another question.
    EXPECT_THROW(static_cast<void>(zeroset::find(arrays.front(), 0, by_dp)), zeroset::error);
}

// Counting past 64 values, in both orders: 70 ones and -1 reach 0 in 70
// ways (the -1 with any one of the ones), all of two values.
TEST(SameAsBrute, CountPast64Values)
{
    std::vector<std::int64_t> v(70, 1);
    // The -1 goes last, at index 70, so every answer contains an index that a 64-bit mask cannot
    // hold.
    v.push_back(-1);
    for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
        zeroset::options opts;
        opts.count = true;
        opts.ranking = ranking;
        opts.limit = 2;
        const zeroset::result r = zeroset::find(v, 0, opts);
        ASSERT_EQ(r.outcome, zeroset::status::found);
        // The count is of all 70 pairs although the limit lets only two be listed.
        EXPECT_EQ(r.count, 70U);
        ASSERT_EQ(r.subsets.size(), 2U);
        // All the answers share the top index 70 and the size 2, so in both orders the lower index
        // decides: 0 first, then 1.
        EXPECT_EQ(r.subsets[0].indices, (std::vector<std::size_t>{0, 70}));
        EXPECT_EQ(r.subsets[1].indices, (std::vector<std::size_t>{1, 70}));
    }
}

// A plan that searches the small sizes first and then every subset: the
// fraction never goes back at the handover. On one thread, every report
// takes as long as the reports' interval, so that each one reaches the
// callback.
TEST(Progress, NeverGoesBackWhenTheSearchBySizeHandsOver)
{
    std::mt19937_64 gen(5);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 39), std::int64_t{1} << 39);
    std::vector<std::int64_t> v(24);
    std::int64_t target = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = value(gen);
        // The values at even indices make the target, so a subset is sure to reach it. Each value
        // is at most 2^39 in magnitude, so the sums of these 24 stay far inside 64 bits.
        target += i % 2 == 0 ? v[i] : 0; // twelve values: nothing small adds up
    }
    zeroset::options opts = with(zeroset::engine::automatic, 1);
    opts.ranking = zeroset::order::fewest;
    const zeroset::plan planned = zeroset::make_plan(v, target, opts);
    // These two checks guard the premise: a plan of ksum alone, or one with no sizes to try first,
    // has no handover, and the rest of the test would pass without testing one.
    ASSERT_NE(planned.method, zeroset::engine::ksum);
    ASSERT_FALSE(planned.sizes.empty()) << "the small sizes go first";
    std::vector<double> seen;
    opts.progress = [&](double f) {
        seen.push_back(f);
        // More than 20 reports are required below, so this pause alone makes the test last over
        // two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    const zeroset::result r = zeroset::find(v, target, opts);
    ASSERT_EQ(r.outcome, zeroset::status::found);
    // The method in use at the end is the planned one, so the answer came from the search over
    // every subset and not from the sizes before it.
    EXPECT_EQ(r.used.method, planned.method) << "handed over";
    EXPECT_GT(seen.size(), 20U);
    // Equal neighbours are allowed: the fraction may stand still, but not fall. The last report
    // must be exactly 1.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), 1.0);
}

TEST(Result, SaysWhatWasUsedAndWhatItCost)
{
    // The third verification case: the answer, mask 7, lies at the very start.
    const std::vector<std::int64_t> c{-3,     -2,     5,      122737,  -37364, 287373, 27267,  967923, -25383, 924973,
                                      -28973, 278363, 28272,  98734,   -26735, 983267, 674998, 72537,  116725, 72537,
                                      27263,  82739,  829276, 5383715, 675483, -28334, 38495,  374943, 278367};
    for (const zeroset::engine method : {zeroset::engine::mitm, zeroset::engine::dp}) {
        const zeroset::result r = zeroset::find(c, 0, with(method, 4));
        ASSERT_EQ(r.outcome, zeroset::status::found);
        EXPECT_EQ(r.used.method, method);
        // Bits 0, 1 and 2: -3 - 2 + 5 = 0.
        EXPECT_EQ(r.subsets[0].mask, 7U);
        EXPECT_EQ(r.subsets[0].indices, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_GT(r.work_done, 0);
        EXPECT_GE(r.seconds, 0);
        // The 29 values have masks 1 to 2^29 - 1, the empty one left out. Finding the answer at 7
        // does not shorten the range, and proven_below is one past its last mask.
        EXPECT_EQ(r.used.range.first, 1U);
        EXPECT_EQ(r.used.range.last, (std::uint64_t{1} << 29) - 1);
        EXPECT_EQ(r.proven_below, std::uint64_t{1} << 29);
    }
    // No answer near the start: the tables are built and their size reported.
    const std::vector<std::int64_t> rare{1 << 20, 1 << 21, 1 << 22, 1 << 23, 1 << 24, 1 << 25,
                                         1 << 26, 1 << 27, 1 << 28, 1 << 29, 1 << 30, 3,
                                         5,       7,       11,      13,      -1,      -2};
    const zeroset::result r = zeroset::find(rare, 17, with(zeroset::engine::mitm, 2));
    EXPECT_EQ(masks_of(r, rare, 17), brute_force(rare, 17));
    // The two halves of the mitm split share out all 18 values.
    EXPECT_EQ(r.used.low_bits + r.used.high_bits, 18);
    EXPECT_GT(r.peak_table_bytes, 0U);
    // The plan's table size is an upper bound on what the search really held.
    EXPECT_LE(r.peak_table_bytes, r.used.table_bytes);
}

} // namespace
