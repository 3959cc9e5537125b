// The search by size against brute force, against the fewest order of the
// other engines, and across a stop and its resumption.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace {

using zeroset_test::describe;
using zeroset_test::random_values;

using index_set = std::vector<std::size_t>;

std::vector<index_set> sets_of(const zeroset::result &r, const std::vector<std::int64_t> &v, std::int64_t target)
{
    std::vector<index_set> sets;
    for (const zeroset::subset &s : r.subsets) {
        zeroset_test::exact_sum sum = 0;
        for (const std::size_t i : s.indices) {
            sum += v.at(i);
        }
        EXPECT_TRUE(sum == target) << "its values do not add up to the target";
        EXPECT_TRUE(std::is_sorted(s.indices.begin(), s.indices.end()));
        sets.push_back(s.indices);
    }
    return sets;
}

std::vector<index_set> sets_of_masks(const std::vector<std::uint64_t> &masks)
{
    std::vector<index_set> sets;
    for (const std::uint64_t m : masks) {
        index_set s;
        for (std::size_t i = 0; i < 64; ++i) {
            if (((m >> i) & 1U) != 0) {
                s.push_back(i);
            }
        }
        sets.push_back(s);
    }
    return sets;
}

// The first `limit` subsets of at most max_size values adding up to target,
// in the fewest order, by trying every combination of each size in turn.
std::vector<index_set> brute_by_size(const std::vector<std::int64_t> &v, std::int64_t target, std::size_t max_size,
                                     std::size_t limit)
{
    std::vector<index_set> found;
    for (std::size_t k = 1; k <= std::min(max_size, v.size()) && found.size() < limit; ++k) {
        std::vector<index_set> of_size;
        index_set pick;
        const std::function<void(std::size_t, zeroset_test::exact_sum)> grow = [&](std::size_t from,
                                                                                   zeroset_test::exact_sum sum) {
            if (pick.size() == k) {
                if (sum == target) {
                    of_size.push_back(pick);
                }
                return;
            }
            for (std::size_t i = from; i < v.size(); ++i) {
                pick.push_back(i);
                grow(i + 1, sum + v[i]);
                pick.pop_back();
            }
        };
        grow(0, 0);
        std::sort(of_size.begin(), of_size.end(), [](const index_set &x, const index_set &y) {
            return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
        });
        for (const index_set &s : of_size) {
            if (found.size() < limit) {
                found.push_back(s);
            }
        }
    }
    return found;
}

// n values drawn evenly from [-bound, bound]: no zeros or negations planted.
std::vector<std::int64_t> uniform(std::mt19937_64 &gen, std::size_t n, std::int64_t bound)
{
    std::uniform_int_distribution<std::int64_t> value(-bound, bound);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    return v;
}

zeroset::options by_size(int threads, std::size_t limit, std::size_t max_size = 0)
{
    zeroset::options opts;
    opts.method = zeroset::engine::ksum;
    opts.ranking = zeroset::order::fewest;
    opts.threads = threads;
    opts.limit = limit;
    opts.max_size = max_size;
    opts.memory_budget = std::size_t{256} << 20;
    return opts;
}

TEST(Ksum, SameAsBruteForceAtEverySize)
{
    std::mt19937_64 gen(21);
    int round = 0;
    for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{13}, std::size_t{19}}) {
        for (const std::int64_t bound : {std::int64_t{2}, std::int64_t{30}, std::int64_t{1} << 40}) {
            const std::vector<std::int64_t> v = random_values(gen, n, bound);
            std::int64_t reachable = 0;
            for (std::size_t i = 0; i < n; i += 4) {
                reachable += v[i];
            }
            for (const std::int64_t target : {reachable, std::int64_t{0}, bound + 1}) {
                const std::vector<std::uint64_t> all = zeroset_test::brute_force(v, target, ~std::size_t{0});
                for (const std::size_t limit : {std::size_t{1}, std::size_t{4}, std::size_t{50}}) {
                    for (const std::size_t max_size : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
                        const int threads = 1 + round++ % 4;
                        SCOPED_TRACE(describe(v) + " target " + std::to_string(target) + " limit " +
                                     std::to_string(limit) + " max " + std::to_string(max_size) + " threads " +
                                     std::to_string(threads));
                        std::vector<std::uint64_t> masks = all;
                        std::erase_if(masks, [&](std::uint64_t m) {
                            return max_size != 0 && static_cast<std::size_t>(std::popcount(m)) > max_size;
                        });
                        std::stable_sort(masks.begin(), masks.end(), [](std::uint64_t a, std::uint64_t b) {
                            return std::popcount(a) < std::popcount(b);
                        });
                        masks.resize(std::min(masks.size(), limit));
                        const zeroset::result r = zeroset::find(v, target, by_size(threads, limit, max_size));
                        EXPECT_EQ(r.used.method, zeroset::engine::ksum);
                        EXPECT_EQ(sets_of(r, v, target), sets_of_masks(masks));
                        EXPECT_EQ(r.outcome, masks.empty() ? zeroset::status::none : zeroset::status::found);
                        if (masks.empty()) {
                            // Proven for every size it was asked about.
                            EXPECT_EQ(r.proven_size.size, std::min(n, max_size == 0 ? n : max_size) + 1);
                        }
                    }
                }
            }
        }
    }
}

// Planted answers among 30 to 40 wide values: the same as mitm's fewest order.
TEST(Ksum, SameAsMitmInTheFewestOrder)
{
    std::mt19937_64 gen(5);
    for (const std::size_t n : {std::size_t{30}, std::size_t{36}, std::size_t{40}}) {
        std::vector<std::int64_t> v = uniform(gen, n, std::int64_t{1} << 30);
        // A subset of three values far in, and one of two near the end.
        v[n - 1] = -(v[3] + v[17]);
        v[n - 2] = -v[n / 2];
        for (const std::size_t limit : {std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(describe(v) + " limit " + std::to_string(limit));
            zeroset::options mitm = by_size(4, limit, 3);
            mitm.method = zeroset::engine::mitm;
            mitm.memory_budget = std::size_t{64} << 20;
            const zeroset::result expected = zeroset::find(v, 0, mitm);
            const zeroset::result r = zeroset::find(v, 0, by_size(4, limit, 3));
            ASSERT_EQ(r.outcome, expected.outcome);
            EXPECT_EQ(sets_of(r, v, 0), sets_of(expected, v, 0));
        }
    }
}

// Past 64 values, and fifty equal amounts among them: the K first without a
// table or a list of every equal-sum combination, and the count of the size.
TEST(Ksum, ManyValuesAndManyEqualAmounts)
{
    std::mt19937_64 gen(8);
    std::vector<std::int64_t> v = random_values(gen, 70, 1'000'000);
    for (std::size_t i = 10; i < 60; ++i) {
        v[i] = 12000;
    }
    for (const std::int64_t target : {std::int64_t{48000}, v[7] + v[66] + v[68], std::int64_t{987654321}}) {
        SCOPED_TRACE(target);
        zeroset::options opts = by_size(3, 3, 4);
        const std::vector<index_set> all = brute_by_size(v, target, 4, ~std::size_t{0});
        const std::vector<index_set> expected(
            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, all.size())));
        const zeroset::result r = zeroset::find(v, target, opts);
        EXPECT_EQ(sets_of(r, v, target), expected);
        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);

        opts.count = true;
        const zeroset::result counted = zeroset::find(v, target, opts);
        std::uint64_t of_size = 0;
        for (const index_set &s : all) {
            of_size += !expected.empty() && s.size() == expected.front().size() ? 1 : 0;
        }
        EXPECT_EQ(counted.count, expected.empty() ? std::optional<std::uint64_t>{0} : of_size);
    }
    // The auto plan goes by size past 64 values in the fewest order.
    zeroset::options opts = by_size(2, 1, 3);
    opts.method = zeroset::engine::automatic;
    EXPECT_EQ(zeroset::make_plan(v, 48000, opts).method, zeroset::engine::ksum);
}

// Wide sums go through the hashed filter: sums that share their low bits (of
// multiples of a power of two) and many equal sums (that set the same bits of
// one word) are each let through, found and counted as every combination
// tried says.
TEST(Ksum, WideSumsThatShareTheirLowBitsOrAreEqual)
{
    std::mt19937_64 gen(28);
    std::vector<std::int64_t> shifted = random_values(gen, 70, std::int64_t{1} << 18);
    for (std::int64_t &x : shifted) {
        x *= std::int64_t{1} << 44;
    }
    constexpr std::int64_t same = std::int64_t{1} << 58;
    std::vector<std::int64_t> equal = random_values(gen, 70, std::int64_t{1} << 60);
    for (std::size_t i = 5; i < 45; ++i) {
        equal[i] = same;
    }
    struct wide_case {
        const char *name;
        const std::vector<std::int64_t> &values;
        std::int64_t target;
    };
    const std::vector<wide_case> cases{
        {"multiples of 2^44, three planted", shifted, shifted[3] + shifted[17] + shifted[60]},
        {"multiples of 2^44, a target off them", shifted, shifted[3] + shifted[17] + 1},
        {"forty equal, three of them", equal, 3 * same},
        {"forty equal, two of them and two others", equal, 2 * same + equal[0] + equal[50]},
        {"forty equal, one of them and one other", equal, same + equal[66]},
    };
    for (const wide_case &c : cases) {
        SCOPED_TRACE(c.name);
        zeroset::options opts = by_size(3, 3, 4);
        const std::vector<index_set> all = brute_by_size(c.values, c.target, 4, ~std::size_t{0});
        const std::vector<index_set> expected(
            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, all.size())));
        const zeroset::result r = zeroset::find(c.values, c.target, opts);
        EXPECT_EQ(sets_of(r, c.values, c.target), expected);
        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);

        opts.count = true;
        std::uint64_t of_size = 0;
        for (const index_set &s : all) {
            of_size += s.size() == all.front().size() ? 1 : 0;
        }
        EXPECT_EQ(zeroset::find(c.values, c.target, opts).count, std::optional<std::uint64_t>{of_size});
    }
}

// Sums past 64 bits: the span of a size's low parts taken exactly (the span
// of 2^64 + 5 must not pass for one of 5), the bitmap of a narrow span whose
// least sum lies beyond 64 bits, and matches modulo 2^64 that are none.
TEST(Ksum, SumsPast64Bits)
{
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t half = std::int64_t{1} << 62;
    // Only all four add up to 5; their low part (values 0 and 1) to 3, far
    // from the least sum of two, -2^63.
    const std::vector<std::int64_t> spread{half + 3, -half, half + 2, -half};
    const zeroset::result all_four = zeroset::find(spread, 5, by_size(1, 1));
    EXPECT_EQ(sets_of(all_four, spread, 5), (std::vector<index_set>{{0, 1, 2, 3}}));

    // Values a little below the maximum: every sum of two or more lies past
    // 64 bits, within a span of some hundreds.
    std::mt19937_64 gen(64);
    std::uniform_int_distribution<std::int64_t> below(0, 40);
    std::vector<std::int64_t> near(12);
    for (std::int64_t &x : near) {
        x = max64 - below(gen);
    }
    std::vector<std::int64_t> targets{near[5], near[3] - near[7]};
    for (const std::uint64_t m : {std::uint64_t{0b11}, std::uint64_t{0b1110000}, std::uint64_t{0b101010101}}) {
        // The sum of these values modulo 2^64: only that, no subset adds up to it.
        std::uint64_t wrapped = 0;
        for (std::size_t i = 0; i < near.size(); ++i) {
            wrapped += ((m >> i) & 1U) != 0 ? static_cast<std::uint64_t>(near[i]) : 0;
        }
        targets.push_back(static_cast<std::int64_t>(wrapped));
    }
    for (const std::int64_t target : targets) {
        const std::vector<std::uint64_t> all = zeroset_test::brute_force(near, target, ~std::size_t{0});
        for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
            SCOPED_TRACE(describe(near) + " target " + std::to_string(target) + " limit " + std::to_string(limit));
            const std::vector<std::uint64_t> expected = zeroset_test::brute_fewest(near, target, limit);
            const zeroset::result r = zeroset::find(near, target, by_size(2, limit));
            EXPECT_EQ(sets_of(r, near, target), sets_of_masks(expected));
            EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
            zeroset::options counted = by_size(2, limit, near.size());
            counted.count = true;
            const auto fewest = expected.empty() ? 0 : std::popcount(expected[0]);
            EXPECT_EQ(zeroset::find(near, target, counted).count,
                      static_cast<std::uint64_t>(std::count_if(
                          all.begin(), all.end(), [&](std::uint64_t m) { return std::popcount(m) == fewest; })));
        }
    }

    // Past 64 values: small ones, and values near the limits among them.
    std::vector<std::int64_t> many = uniform(gen, 70, 1000);
    many[9] = max64;
    many[20] = max64 - 7;
    many[33] = -max64;
    many[41] = std::numeric_limits<std::int64_t>::min();
    many[60] = half;
    many[64] = half - 3;
    many[2] = -5;
    many[5] = -100;
    // Two values past 2^63 - 8 on the way to it; -2 is 2^64 - 2 modulo 2^64.
    for (const std::int64_t target : {max64 - 12, max64 - 8, std::int64_t{-7}, 2 * half - 103, std::int64_t{-2}}) {
        SCOPED_TRACE("target " + std::to_string(target));
        const std::vector<index_set> expected = brute_by_size(many, target, 3, 3);
        const zeroset::result r = zeroset::find(many, target, by_size(3, 3, 3));
        EXPECT_EQ(sets_of(r, many, target), expected);
        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
    }
}

// Stopped inside a size, then resumed from where it stood: the same answer
// as a search never stopped.
TEST(Ksum, StopsInsideASizeAndResumesThere)
{
    std::mt19937_64 gen(13);
    std::vector<std::int64_t> v = uniform(gen, 1500, std::int64_t{1} << 40);
    v[1400] = -(v[100] + v[900]); // the only answer of three values, far in
    zeroset::options whole = by_size(2, 1, 3);
    const zeroset::result expected = zeroset::find(v, 0, whole);
    ASSERT_EQ(expected.outcome, zeroset::status::found);

    std::stop_source stop;
    std::atomic<int> reports{0};
    zeroset::options first = whole;
    first.stop = stop.get_token();
    first.progress = [&](double) {
        if (++reports == 1) {
            stop.request_stop();
        }
    };
    const zeroset::result stopped = zeroset::find(v, 0, first);
    ASSERT_EQ(stopped.outcome, zeroset::status::stopped);
    EXPECT_TRUE(stopped.subsets.empty());
    ASSERT_LE(stopped.proven_size.size, 3U);

    zeroset::options rest = whole;
    rest.resume_at = stopped.proven_size;
    const zeroset::result resumed = zeroset::find(v, 0, rest);
    EXPECT_EQ(resumed.outcome, zeroset::status::found);
    EXPECT_EQ(sets_of(resumed, v, 0), sets_of(expected, v, 0));

    // A resume point is a size and a highest index within it.
    for (const auto &[point, found] :
         {std::pair{zeroset::size_point{3, 1400}, true}, std::pair{zeroset::size_point{3, 1401}, false},
          std::pair{zeroset::size_point{4, 0}, false}}) {
        rest.resume_at = point;
        const zeroset::result r = zeroset::find(v, 0, rest);
        EXPECT_EQ(r.outcome, found ? zeroset::status::found : zeroset::status::none) << point.size << " " << point.top;
        EXPECT_EQ(r.proven_size.size, 4U);
    }
}

} // namespace

namespace {

// 200 wide values whose only answer of three or fewer is values 10, 50 and
// 150, within a budget that holds the tables of sizes 1 to 3 only.
struct beyond_the_budget {
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    zeroset::options opts;
};

beyond_the_budget three_of_two_hundred(zeroset::engine method)
{
    std::mt19937_64 gen(31);
    beyond_the_budget b;
    b.values = uniform(gen, 200, std::int64_t{1} << 40);
    b.target = b.values[10] + b.values[50] + b.values[150];
    b.opts = by_size(2, 1);
    b.opts.method = method;
    b.opts.memory_budget = std::size_t{100} << 10;
    return b;
}

} // namespace

// The sizes that fit prove the answer; one more asked for, to learn whether
// another adds up, cannot be proven within them: the first stays proven.
TEST(Ksum, WhatTheSizesThatFitProve)
{
    for (const zeroset::engine method : {zeroset::engine::ksum, zeroset::engine::automatic}) {
        SCOPED_TRACE(zeroset::to_string(method));
        beyond_the_budget b = three_of_two_hundred(method);
        const zeroset::plan planned = zeroset::make_plan(b.values, b.target, b.opts);
        ASSERT_EQ(planned.method, zeroset::engine::ksum);
        ASSERT_EQ(planned.sizes.back().size, 3U) << "the budget holds sizes 1 to 3";
        const zeroset::result one = zeroset::find(b.values, b.target, b.opts);
        ASSERT_EQ(one.outcome, zeroset::status::found);
        EXPECT_EQ(one.proven_first, 1U);
        EXPECT_EQ(sets_of(one, b.values, b.target), (std::vector<index_set>{{10, 50, 150}}));

        b.opts.limit = 2;
        const zeroset::result two = zeroset::find(b.values, b.target, b.opts);
        EXPECT_EQ(two.outcome, zeroset::status::stopped) << "a second one may have four values";
        EXPECT_EQ(sets_of(two, b.values, b.target), (std::vector<index_set>{{10, 50, 150}}));
        EXPECT_EQ(two.proven_first, 1U) << "the first is proven all the same";
        EXPECT_EQ(two.proven_size.size, 4U);
        EXPECT_EQ(two.proven_size.top, 0U);

        // With a bound that the budget cannot reach, nothing is searched.
        b.opts.max_size = 4;
        b.opts.limit = 1;
        try {
            static_cast<void>(zeroset::find(b.values, b.target, b.opts));
            ADD_FAILURE() << "a bound beyond the budget was searched";
        } catch (const zeroset::error &e) {
            EXPECT_EQ(e.kind(), zeroset::error_kind::no_plan);
            EXPECT_NE(std::string(e.what()).find("subsets of 4 values"), std::string::npos) << e.what();
        }
    }
}

// A search by size that no stop and no time limit cut short gives the
// answer, or refuses for memory before it starts; and once proven, as with
// every engine, every mask of the space is searched.
TEST(Ksum, NeverStoppedWithoutAStop)
{
    const std::vector<std::int64_t> v{-10, -7, -8};
    for (const std::size_t budget : {std::size_t{0}, std::size_t{100}, std::size_t{1000}}) {
        for (const std::size_t max_size : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
            for (const bool count : {false, true}) {
                SCOPED_TRACE("budget " + std::to_string(budget) + " max " + std::to_string(max_size) +
                             (count ? " count" : ""));
                zeroset::options opts = by_size(1, 1, max_size);
                opts.memory_budget = budget;
                opts.count = count;
                try {
                    const zeroset::result r = zeroset::find(v, 2, opts);
                    if (max_size == 0) {
                        continue; // no bound: as far as the budget goes (above)
                    }
                    EXPECT_EQ(r.outcome, zeroset::status::none);
                    EXPECT_EQ(r.proven_below, 8U);
                    EXPECT_EQ(r.count, count ? std::optional<std::uint64_t>(0) : std::nullopt);
                } catch (const zeroset::error &e) {
                    EXPECT_EQ(e.kind(), zeroset::error_kind::no_plan) << e.what();
                    EXPECT_NE(budget, 0U) << e.what();
                }
            }
        }
    }
    const zeroset::result found = zeroset::find(std::vector<std::int64_t>{4, -1, -3, 9}, 0, by_size(1, 1));
    ASSERT_EQ(found.outcome, zeroset::status::found);
    EXPECT_EQ(found.proven_below, 16U);
    EXPECT_EQ(found.proven_first, 1U);
}

// No values: nothing adds up, whatever is asked, and a count of it is 0.
TEST(Ksum, NoValuesCountNone)
{
    for (const zeroset::engine method : {zeroset::engine::ksum, zeroset::engine::automatic}) {
        for (const std::size_t max_size : {std::size_t{0}, std::size_t{3}}) {
            zeroset::options opts = by_size(1, 1, max_size);
            opts.method = method;
            opts.count = true;
            const zeroset::result r = zeroset::find(std::vector<std::int64_t>{}, 0, opts);
            EXPECT_EQ(r.outcome, zeroset::status::none) << zeroset::to_string(method) << " max " << max_size;
            EXPECT_EQ(r.count, std::optional<std::uint64_t>(0));
        }
    }
}

// The automatic plan searches the small sizes first, then every subset, the
// meet in the middle over 2^46 sums in a small budget, stopped at its first
// report: the answer of two values that the sizes proved stays proven.
TEST(Ksum, WhatTheFirstSizesProvedOutlivesAStopOfTheSearchAfterThem)
{
    std::mt19937_64 gen(9);
    std::vector<std::int64_t> v = uniform(gen, 60, std::int64_t{1} << 50);
    const std::int64_t target = v[3] + v[40];
    zeroset::options opts;
    opts.ranking = zeroset::order::fewest;
    opts.threads = 2;
    opts.limit = 2; // a second subset, were there one, could lie anywhere
    opts.memory_budget = std::size_t{256} << 10;
    const zeroset::plan planned = zeroset::make_plan(v, target, opts);
    ASSERT_EQ(planned.method, zeroset::engine::mitm);
    ASSERT_FALSE(planned.sizes.empty());
    ASSERT_GE(planned.work, std::ldexp(1.0, 45)) << "the premise: the search after the sizes cannot finish";
    double by_size = 0;
    for (const zeroset::plan::size_cost &c : planned.sizes) {
        by_size += c.estimated_seconds;
    }
    // The search after the sizes reports from its share of the whole on.
    const double share = by_size / (by_size + planned.estimated_seconds);
    std::stop_source stop;
    opts.stop = stop.get_token();
    opts.progress = [&](double f) {
        if (f >= share) {
            stop.request_stop();
        }
    };
    const zeroset::result r = zeroset::find(v, target, opts);
    EXPECT_EQ(r.outcome, zeroset::status::stopped);
    EXPECT_EQ(r.used.method, zeroset::engine::ksum);
    EXPECT_EQ(sets_of(r, v, target), (std::vector<index_set>{{3, 40}}));
    EXPECT_EQ(r.proven_first, 1U);
    EXPECT_EQ(r.proven_size.size, planned.sizes.back().size + 1);
}

// A count of a size needs all of it: stopped inside the size, it resumes at
// the size's start, and counts the same as a search never stopped; a resume
// point inside a size is refused for a count.
TEST(Ksum, ACountStoppedInsideASizeResumesAtItsStart)
{
    std::mt19937_64 gen(13);
    std::vector<std::int64_t> v = uniform(gen, 1500, std::int64_t{1} << 40);
    v[1400] = -(v[100] + v[900]);
    v[1200] = -(v[7] + v[800]);
    zeroset::options whole = by_size(2, 1, 3);
    whole.count = true;
    const zeroset::result expected = zeroset::find(v, 0, whole);
    ASSERT_EQ(expected.outcome, zeroset::status::found);
    ASSERT_EQ(expected.count, 2U);

    std::stop_source stop;
    std::atomic<int> reports{0};
    zeroset::options first = whole;
    first.stop = stop.get_token();
    first.progress = [&](double) {
        if (++reports == 1) {
            stop.request_stop();
        }
    };
    const zeroset::result stopped = zeroset::find(v, 0, first);
    ASSERT_EQ(stopped.outcome, zeroset::status::stopped);
    EXPECT_FALSE(stopped.count.has_value());
    EXPECT_EQ(stopped.proven_size.top, 0U) << "within size " << stopped.proven_size.size;

    zeroset::options rest = whole;
    rest.resume_at = stopped.proven_size;
    const zeroset::result resumed = zeroset::find(v, 0, rest);
    EXPECT_EQ(resumed.count, expected.count);
    EXPECT_EQ(sets_of(resumed, v, 0), sets_of(expected, v, 0));

    rest.resume_at = zeroset::size_point{3, 1000};
    try {
        static_cast<void>(zeroset::find(v, 0, rest));
        ADD_FAILURE() << "a count resumed inside a size";
    } catch (const zeroset::error &e) {
        EXPECT_EQ(e.kind(), zeroset::error_kind::invalid_options);
        EXPECT_NE(std::string(e.what()).find("3:0"), std::string::npos) << e.what();
    }
}

// The tables of every size stay within the memory budget, the plan counts
// what they really take (the bitmap of a narrow span of sums among it), and
// a budget too small for any table is refused, not passed.
TEST(Ksum, TablesKeepWithinTheBudget)
{
    std::mt19937_64 gen(19);
    std::uniform_int_distribution<std::int64_t> narrow(0, std::int64_t{1} << 19);
    std::vector<std::int64_t> thirty(30);
    for (std::int64_t &x : thirty) {
        x = narrow(gen);
    }
    const std::vector<std::int64_t> wide = random_values(gen, 300, std::int64_t{1} << 50);
    const std::vector<std::int64_t> equal(200, 7);
    struct budget_case {
        const char *name;
        const std::vector<std::int64_t> &values;
        std::size_t budget;
        zeroset::engine method;
        std::size_t max_size;
        bool count;
        std::size_t bitmap_at_least; // the table of pairs' bitmap, where it fits
    };
    const std::vector<budget_case> cases{
        {"narrow, 20,000 bytes", thirty, 20'000, zeroset::engine::ksum, 0, false, 0},
        {"narrow, 20,000 bytes, auto", thirty, 20'000, zeroset::engine::automatic, 0, false, 0},
        {"narrow, 100,000 bytes", thirty, 100'000, zeroset::engine::ksum, 0, false, 0},
        {"narrow, 1 MiB", thirty, std::size_t{1} << 20, zeroset::engine::ksum, 0, false, 60'000},
        {"narrow, 1 MiB, counted to 5", thirty, std::size_t{1} << 20, zeroset::engine::ksum, 5, true, 60'000},
        {"wide, 64 KiB", wide, std::size_t{64} << 10, zeroset::engine::ksum, 0, false, 0},
        {"wide, 1 MiB, to 4", wide, std::size_t{1} << 20, zeroset::engine::ksum, 4, false, 0},
        {"wide, 4 MiB, counted to 4", wide, std::size_t{4} << 20, zeroset::engine::automatic, 4, true, 0},
        {"equal, 256 KiB", equal, std::size_t{256} << 10, zeroset::engine::ksum, 0, false, 0},
        {"equal, 1 MiB, counted to 4", equal, std::size_t{1} << 20, zeroset::engine::ksum, 4, true, 0},
        {"too small", wide, 1'000, zeroset::engine::ksum, 0, false, 0},
    };
    int ran = 0;
    for (const budget_case &c : cases) {
        SCOPED_TRACE(c.name);
        zeroset::options o;
        o.method = c.method;
        o.ranking = zeroset::order::fewest;
        o.memory_budget = c.budget;
        o.max_size = c.max_size;
        o.count = c.count;
        o.threads = 2;
        o.limit = 3;
        zeroset::result r;
        try {
            r = zeroset::find(c.values, 1, o);
        } catch (const zeroset::error &e) {
            EXPECT_EQ(e.kind(), zeroset::error_kind::no_plan) << e.what();
            continue;
        }
        ++ran;
        EXPECT_LE(r.peak_table_bytes, c.budget);
        EXPECT_LE(r.peak_table_bytes, r.used.table_bytes);
        EXPECT_LE(r.used.table_bytes, c.budget);
        for (const zeroset::plan::size_cost &s : r.used.sizes) {
            EXPECT_LE(s.table_bytes, c.budget) << "size " << s.size;
        }
        EXPECT_GE(r.peak_table_bytes, c.bitmap_at_least);
    }
    EXPECT_GE(ran, 8);
}
