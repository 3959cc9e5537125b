// Sums within a band about the target: every engine, both orders, both
// sides and one, several limits and counts, against a brute force that
// ranks by the difference first; what a stop proves; the refusals.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset_test::describe;
using zeroset_test::exact_sum;
using zeroset_test::random_values;

// Checks searches that accept a sum near the target against an oracle that enumerates the subsets.
// brute_near lists the non-empty masks within the band as near_mask records, sorted by distance
// from the target and then by the chosen order, so the answers expected for a limit are a prefix
// of that list. Three tests feed the same values, target and band to zeroset::find and compare
// masks, counts or the proven prefix with it. Inputs past 64 values do not fit a mask, so their
// answers are written out as index lists, and the last test expects exceptions instead of results.
struct near_mask {
    std::uint64_t mask = 0;
    std::int64_t sum = 0;
    std::uint64_t difference = 0;
};

// Every mask of v whose sum lies in the band, ranked by the difference, then
// by the order.
std::vector<near_mask> brute_near(const std::vector<std::int64_t> &v, std::int64_t target, zeroset::band b,
                                  zeroset::order ranking)
{
    // Masks start at 1, so the empty subset is never an answer, even where 0 lies in the band. The
    // shift needs fewer than 64 values, and the cost doubles with each one: 12 values make 4095
    // masks.
    std::vector<near_mask> all;
    const std::uint64_t end = std::uint64_t{1} << v.size();
    for (std::uint64_t m = 1; m < end; ++m) {
        exact_sum s = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (((m >> i) & 1U) != 0) {
                s += v[i];
            }
        }
        const exact_sum d = s - target;
        // The bounds are widened before the minus is applied, so negating the lower one cannot
        // wrap in a narrower type. Both ends belong to the band: for target 10 and band {2, 2},
        // sums 8 and 12 stay and 13 goes.
        if (d < -static_cast<exact_sum>(b.below) || d > static_cast<exact_sum>(b.above)) {
            continue;
        }
        // The sum is narrowed to 64 bits here, so callers must keep the target plus or minus its
        // band within that range.
        all.push_back(near_mask{m, static_cast<std::int64_t>(s), static_cast<std::uint64_t>(d < 0 ? -d : d)});
    }
    std::stable_sort(all.begin(), all.end(), [ranking](const near_mask &a, const near_mask &b) {
        if (a.difference != b.difference) {
            return a.difference < b.difference;
        }
        if (ranking == zeroset::order::fewest && std::popcount(a.mask) != std::popcount(b.mask)) {
            return std::popcount(a.mask) < std::popcount(b.mask);
        }
        // Masks are distinct, so this last comparison leaves no ties and the expected order is
        // fully determined.
        return a.mask < b.mask;
    });
    return all;
}

struct engine_case {
    zeroset::engine method;
    zeroset::order ranking;
};

// ksum appears in the fewest order only, since it searches size by size.
const engine_case engine_cases[] = {
    {zeroset::engine::automatic, zeroset::order::smallest}, {zeroset::engine::automatic, zeroset::order::fewest},
    {zeroset::engine::mitm, zeroset::order::smallest},      {zeroset::engine::mitm, zeroset::order::fewest},
    {zeroset::engine::dp, zeroset::order::smallest},        {zeroset::engine::dp, zeroset::order::fewest},
    {zeroset::engine::quarters, zeroset::order::smallest},  {zeroset::engine::quarters, zeroset::order::fewest},
    {zeroset::engine::ksum, zeroset::order::fewest},
};

// Each entry is {below, above}: exact sums only, an even band, one side at a time, and an uneven
// band that would show the two sides being swapped.
const zeroset::band bands[] = {{0, 0}, {2, 2}, {0, 3}, {3, 0}, {1, 4}};

TEST(Tolerance, EveryEngineRanksByTheDifferenceThenTheOrder)
{
    std::mt19937_64 gen(2718);
    for (int round = 0; round < 12; ++round) {
        // Sizes run from 8 to 12. Quarters takes no fewer than 8 values, and 12 keeps the brute
        // force cheap.
        const std::size_t n = 8 + static_cast<std::size_t>(round % 5);
        const std::vector<std::int64_t> v = random_values(gen, n, 40);
        const std::int64_t target = std::uniform_int_distribution<std::int64_t>(-30, 30)(gen);
        for (const engine_case &c : engine_cases) {
            for (const zeroset::band &b : bands) {
                // The limit plays no part in the ranking, so one list serves all three limits.
                const std::vector<near_mask> expected = brute_near(v, target, b, c.ranking);
                for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
                    zeroset::options opts;
                    opts.method = c.method;
                    opts.ranking = c.ranking;
                    opts.limit = limit;
                    opts.threads = 2;
                    opts.tolerance = b;
                    const zeroset::result r = zeroset::find(v, target, opts);
                    // With an empty band this is 0, and the outcome must then be none rather than
                    // found.
                    const std::size_t want = std::min(limit, expected.size());
                    const std::string where = describe(v) + " target " + std::to_string(target) + " engine " +
                                              zeroset::to_string(c.method) + " " + zeroset::to_string(c.ranking) +
                                              " band -" + std::to_string(b.below) + "/+" + std::to_string(b.above) +
                                              " limit " + std::to_string(limit);
                    ASSERT_EQ(r.outcome, want == 0 ? zeroset::status::none : zeroset::status::found) << where;
                    ASSERT_EQ(r.subsets.size(), want) << where;
                    // A search that was not stopped proves all the answers it returns, also when
                    // they are fewer than the limit.
                    EXPECT_EQ(r.proven_first, want) << where;
                    for (std::size_t k = 0; k < want; ++k) {
                        // A missing mask reads as 0, which the brute force never produces, so it
                        // fails the comparison.
                        EXPECT_EQ(r.subsets[k].mask.value_or(0), expected[k].mask) << where << " answer " << k;
                        EXPECT_EQ(r.subsets[k].sum, expected[k].sum) << where << " answer " << k;
                    }
                }
            }
        }
    }
}

// Past 64 values subsets are index sets: 66 large values that no sum near
// the target can hold, then 3, 5, 8 and 13. Near 10: 3 + 8 (+1), then 3 + 5
// and 8 (-2 each). The search by size is bounded, as each difference's
// search holds fewer than `limit` and so goes through every size.
TEST(Tolerance, PastSixtyFourValuesByIndexSets)
{
    // Indices 0 to 65 hold 1000 to 66000, and the four small values follow at 66 to 69. One large
    // value alone already exceeds 12, the top of the band, so only small values can take part.
    std::vector<std::int64_t> v;
    for (std::int64_t k = 1; k <= 66; ++k) {
        v.push_back(k * 1'000);
    }
    v.insert(v.end(), {3, 5, 8, 13});
    using indices = std::vector<std::size_t>;
    struct method_case {
        zeroset::engine method;
        zeroset::order ranking;
        std::vector<indices> expected;
    };
    // The subsets {66, 67} and {68} both sum to 8 and tie at difference 2. The smallest order puts
    // {66, 67} first, as its highest index is lower; the fewest order puts {68} first, as it holds
    // one value.
    const std::vector<method_case> cases = {
        {zeroset::engine::dp, zeroset::order::smallest, {{66, 68}, {66, 67}, {68}}},
        {zeroset::engine::automatic, zeroset::order::smallest, {{66, 68}, {66, 67}, {68}}},
        {zeroset::engine::dp, zeroset::order::fewest, {{66, 68}, {68}, {66, 67}}},
        {zeroset::engine::ksum, zeroset::order::fewest, {{66, 68}, {68}, {66, 67}}},
        {zeroset::engine::automatic, zeroset::order::fewest, {{66, 68}, {68}, {66, 67}}},
    };
    for (const method_case &c : cases) {
        zeroset::options opts;
        opts.method = c.method;
        opts.ranking = c.ranking;
        // There are only three answers, so a limit of 5 is never reached and every difference must
        // be searched to its end.
        opts.limit = 5;
        opts.threads = 2;
        opts.memory_budget = std::size_t{256} << 20;
        // The largest answer has two values, so a bound of 3 removes none of them.
        opts.max_size = c.ranking == zeroset::order::fewest ? 3 : 0;
        opts.tolerance = zeroset::band{2, 2};
        const zeroset::result r = zeroset::find(v, 10, opts);
        const std::string where = std::string(zeroset::to_string(c.method)) + " " + zeroset::to_string(c.ranking);
        ASSERT_EQ(r.outcome, zeroset::status::found) << where;
        EXPECT_EQ(r.proven_first, 3U) << where;
        ASSERT_EQ(r.subsets.size(), 3U) << where;
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(r.subsets[k].indices, c.expected[k]) << where << " answer " << k;
            // 70 indices do not fit a 64-bit mask, so it must be absent rather than cut short.
            EXPECT_FALSE(r.subsets[k].mask.has_value());
        }
        // These sums hold in both orders: 3 + 8 is 11, and the two subsets that trade places both
        // sum to 8.
        EXPECT_EQ(r.subsets[0].sum, 11);
        EXPECT_EQ(r.subsets[1].sum, 8);
    }
}

// In the smallest order a count is of every subset within the band.
TEST(Tolerance, CountsEverySubsetWithinTheBand)
{
    std::mt19937_64 gen(31);
    for (int round = 0; round < 10; ++round) {
        const std::vector<std::int64_t> v = random_values(gen, 10, 25);
        for (const zeroset::engine method :
             {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::dp, zeroset::engine::quarters}) {
            for (const zeroset::band &b : bands) {
                zeroset::options opts;
                opts.method = method;
                opts.count = true;
                // The limit cuts the subsets returned but not the count, which must still equal
                // the full length of the brute-force list.
                opts.limit = 2;
                opts.tolerance = b;
                const zeroset::result r = zeroset::find(v, 5, opts);
                const std::vector<near_mask> expected = brute_near(v, 5, b, zeroset::order::smallest);
                // The count must be present even when nothing lies in the band; it is then 0.
                ASSERT_TRUE(r.count.has_value()) << describe(v);
                EXPECT_EQ(*r.count, expected.size()) << describe(v) << " " << zeroset::to_string(method);
                ASSERT_TRUE(r.counted_sizes.has_value());
                // The count has to cover subsets of every size, up to the one that takes all the
                // values.
                EXPECT_EQ(r.counted_sizes->most, v.size());
                ASSERT_EQ(r.subsets.size(), std::min<std::size_t>(2, expected.size()));
                for (std::size_t k = 0; k < r.subsets.size(); ++k) {
                    EXPECT_EQ(r.subsets[k].mask.value_or(0), expected[k].mask);
                }
            }
        }
    }
}

// Stopped after the search of the target itself, the search proves what
// that difference found and no more: none of the target, an answer of 1
// below or above may yet be found.
TEST(Tolerance, StoppedProvesTheDifferencesSearchedWhole)
{
    const std::vector<std::int64_t> v = {4, 9, 15, 22, 31, 40, 52, 61, 70, 83};
    for (const std::size_t limit : {std::size_t{1}, std::size_t{5}}) {
        std::stop_source source;
        zeroset::options opts;
        opts.method = zeroset::engine::mitm;
        opts.limit = limit;
        opts.tolerance = zeroset::band{2, 2};
        opts.stop = source.get_token();
        opts.progress = [&](double fraction) {
            // The band leaves three differences to search, 0, 1 and 2, so a third of the progress
            // marks the end of the target's own search.
            if (fraction >= 1.0 / 3) {
                source.request_stop();
            }
        };
        // 13 = 4 + 9 adds up; 14 (the target) does not.
        const std::int64_t target = limit == 1 ? 14 : 13;
        const zeroset::result r = zeroset::find(v, target, opts);
        ASSERT_EQ(r.outcome, zeroset::status::stopped);
        // Answers are ranked by difference before mask, so no mask bound can describe what was
        // proven; 0 claims nothing.
        EXPECT_EQ(r.proven_below, 0U);
        const std::vector<near_mask> expected = brute_near(v, target, opts.tolerance.value(), opts.ranking);
        const auto at_target = static_cast<std::size_t>(
            std::count_if(expected.begin(), expected.end(), [](const near_mask &m) { return m.difference == 0; }));
        // If the target alone filled the limit, the search could end as found before the stop
        // mattered. Here it gives 0 answers of 1 for target 14, and 1 of 5 for target 13.
        ASSERT_LT(at_target, limit);
        EXPECT_EQ(r.proven_first, at_target);
        // Only the proven prefix is compared; anything returned after it carries no promise about
        // its rank.
        for (std::size_t k = 0; k < at_target; ++k) {
            EXPECT_EQ(r.subsets.at(k).mask.value_or(0), expected[k].mask);
        }
    }
}

// Through find, as the planner's table shows them: any resume point, and a
// band that passes the lowest 64-bit sum.
TEST(Tolerance, RefusesWhatItCannotProve)
{
    const std::vector<std::int64_t> v = {1, 2, 3, 4, 5, 6, 7, 8};
    struct refused {
        const char *says;
        zeroset::options opts;
        std::int64_t target;
    };
    std::vector<refused> cases;
    // Every case starts with the band {1, 1}, and the callback then adds the option that clashes
    // with it or replaces the band itself.
    const auto add = [&](const char *says, std::int64_t target, auto &&set) {
        zeroset::options opts;
        opts.tolerance = zeroset::band{1, 1};
        set(opts);
        cases.push_back(refused{says, opts, target});
    };
    add("no resume", 3, [](zeroset::options &o) { o.resume_from = 5; });
    // A size point is a resume point of the search by size, so this case also selects ksum and the
    // fewest order.
    add("no resume", 3, [](zeroset::options &o) {
        o.method = zeroset::engine::ksum;
        o.ranking = zeroset::order::fewest;
        o.resume_at = zeroset::size_point{2, 0};
    });
    // The target is one above the lowest 64-bit value, so two below it is one past the limit.
    add("beyond 64-bit", std::numeric_limits<std::int64_t>::min() + 1, [](zeroset::options &o) {
        o.tolerance = zeroset::band{2, 0};
    });
    for (const refused &c : cases) {
        try {
            static_cast<void>(zeroset::find(v, c.target, c.opts));
            // Reached only when find returns normally. The failure is recorded without ending the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "not refused: " << c.says;
        } catch (const zeroset::error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The error must name the tolerance even where the resume option is the other half of
            // the clash.
            EXPECT_EQ(e.option(), "tolerance");
            EXPECT_EQ(e.kind(), zeroset::error_kind::invalid_options);
        }
    }
    // The edge itself is no overflow.
    zeroset::options edge;
    // The band's top is exactly the highest 64-bit value, which must be accepted. The values sum
    // to 36 at most, so the search finds nothing.
    edge.tolerance = zeroset::band{0, 1};
    EXPECT_EQ(zeroset::find(v, std::numeric_limits<std::int64_t>::max() - 1, edge).outcome, zeroset::status::none);
}

} // namespace
