// The meet-in-the-middle table on inputs that stress its layout: many equal
// sums (buckets that overflow their line, partitions too lopsided for lines,
// one partition holding the whole table), sums that wrap, against a brute
// force in every ranking and in counts; and planted answers at sizes where
// the table is large.
#include "brute.hpp"
#include "engines.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset_test::describe;

const zeroset::range_source no_ranges;
const std::function<void(double)> no_progress;

// run_mitm over the whole space with the low `low_bits` values tabled.
zeroset::detail::engine_outcome run(const std::vector<std::int64_t> &v, std::int64_t target, int low_bits, int threads,
                                    zeroset::order ranking, bool count, std::size_t limit, double time_limit = 0)
{
    const zeroset::detail::problem p{
        v,  target, limit, &no_ranges, ranking, count, 0, zeroset::detail::sums_may_wrap(v, target),
        {}, {},     {},    {},         nullptr};
    zeroset::plan pl;
    pl.threads = threads;
    pl.low_bits = low_bits;
    pl.high_bits = static_cast<int>(v.size()) - low_bits;
    pl.range = zeroset::shard_range(static_cast<int>(v.size()), zeroset::shard{});
    zeroset::detail::run_control control(std::stop_token{}, no_progress, time_limit);
    zeroset::detail::engine_outcome out = zeroset::detail::run_mitm(p, pl, control);
    control.rethrow_failure();
    return out;
}

// Every mask adding up to target, in increasing order, and the same in the
// fewest order.
struct answers {
    std::vector<std::uint64_t> smallest;
    std::vector<std::uint64_t> fewest;
};

answers all_answers(const std::vector<std::int64_t> &v, std::int64_t target)
{
    answers a;
    // Exact sums: the brute force's own would wrap where the table's do.
    const std::uint64_t end = std::uint64_t{1} << v.size();
    for (std::uint64_t m = 1; m < end; ++m) {
        if (zeroset::detail::adds_up_exactly(v, m, target)) {
            a.smallest.push_back(m);
        }
    }
    a.fewest = a.smallest;
    std::stable_sort(a.fewest.begin(), a.fewest.end(),
                     [](std::uint64_t x, std::uint64_t y) { return std::popcount(x) < std::popcount(y); });
    return a;
}

std::vector<std::uint64_t> first(const std::vector<std::uint64_t> &all, std::size_t limit)
{
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size()))};
}

struct layout_case {
    const char *name;
    std::vector<std::int64_t> values;
};

// 18 values each: with 14 low values there are 16383 entries in 16
// partitions of about 1000, and a scratch space of 4096.
std::vector<layout_case> layout_cases()
{
    std::mt19937_64 gen(2027);
    const auto within = [&](std::int64_t bound) {
        std::uniform_int_distribution<std::int64_t> d(-bound, bound);
        std::vector<std::int64_t> v(18);
        for (auto &x : v) {
            x = d(gen);
        }
        return v;
    };
    std::vector<layout_case> cases;
    cases.push_back({"distinct_sums", within(std::int64_t{1} << 50)});
    // Each low sum twice or four times: buckets past their line.
    std::vector<std::int64_t> doubled = within(std::int64_t{1} << 50);
    doubled[3] = doubled[1];
    doubled[9] = 0;
    cases.push_back({"doubled_sums", doubled});
    // Few distinct sums: partitions of one sum, larger than the scratch.
    cases.push_back({"all_zero", std::vector<std::int64_t>(18, 0)});
    cases.push_back({"all_equal", std::vector<std::int64_t>(18, 5)});
    cases.push_back({"small", within(3)});
    // Sums that wrap modulo 2^64, matched there and confirmed exactly.
    std::vector<std::int64_t> wrapping = within(std::int64_t{1} << 61);
    for (std::size_t i = 0; i < 6; ++i) {
        wrapping[i * 3] = (i % 2 == 0 ? 1 : -1) * ((std::int64_t{1} << 62) + static_cast<std::int64_t>(i));
    }
    cases.push_back({"wrapping", wrapping});
    // Target 0: {11, 12, 13} among the high mask 0's matches fills a list of
    // one; the high mask {14} then matches {0, 1} and {2}, which have one
    // sum, and only if {2} comes first, as the fewest order wants, does it
    // enter.
    std::vector<std::int64_t> sizes = within(std::int64_t{1} << 50);
    sizes[2] = sizes[0] + sizes[1];
    sizes[14] = -sizes[2];
    sizes[13] = -(sizes[11] + sizes[12]);
    cases.push_back({"one_sum_two_sizes", sizes});
    return cases;
}

TEST(MitmLayout, SameAsBruteForceInEveryRankingAndCount)
{
    for (const layout_case &c : layout_cases()) {
        const std::vector<std::int64_t> &v = c.values;
        std::int64_t reachable = 0;
        for (std::size_t i = 1; i < v.size(); i += 3) {
            reachable += v[i];
        }
        for (const std::int64_t target : {std::int64_t{0}, reachable}) {
            const answers expected = all_answers(v, target);
            for (const int low_bits : {9, 14}) {
                for (const int threads : {1, 4}) {
                    for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
                        SCOPED_TRACE(std::string(c.name) + " " + describe(v) + " target " + std::to_string(target) +
                                     " low_bits " + std::to_string(low_bits) + " threads " + std::to_string(threads) +
                                     " limit " + std::to_string(limit));
                        const auto smallest = run(v, target, low_bits, threads, zeroset::order::smallest, false, limit);
                        EXPECT_TRUE(smallest.complete);
                        EXPECT_EQ(smallest.masks, first(expected.smallest, limit));
                        const auto fewest = run(v, target, low_bits, threads, zeroset::order::fewest, false, limit);
                        EXPECT_TRUE(fewest.complete);
                        EXPECT_EQ(fewest.masks, first(expected.fewest, limit));
                        const auto counted = run(v, target, low_bits, threads, zeroset::order::fewest, true, limit);
                        EXPECT_TRUE(counted.complete);
                        EXPECT_EQ(counted.count, expected.smallest.size());
                        EXPECT_EQ(counted.masks, first(expected.fewest, limit));
                    }
                }
            }
        }
    }
}

// Ten high values that undo ten low ones: each of the 1023 nonempty high
// masks matches exactly its mirror among the low masks, entries spread over
// every bucket, some of them past their line.
TEST(MitmLayout, MatchesInEveryPartOfTheTable)
{
    std::mt19937_64 gen(99);
    std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
    std::vector<std::int64_t> v(24);
    for (auto &x : v) {
        x = wide(gen);
    }
    for (std::size_t j = 0; j < 10; ++j) {
        v[14 + j] = -v[j];
    }
    std::vector<std::uint64_t> smallest;
    for (std::uint64_t h = 1; h < 1024; ++h) {
        smallest.push_back(h | h << 14);
    }
    std::vector<std::uint64_t> fewest = smallest;
    std::stable_sort(fewest.begin(), fewest.end(),
                     [](std::uint64_t x, std::uint64_t y) { return std::popcount(x) < std::popcount(y); });
    for (const int threads : {1, 5}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const auto counted = run(v, 0, 14, threads, zeroset::order::smallest, true, 2000);
        EXPECT_EQ(counted.count, 1023U);
        EXPECT_EQ(counted.masks, smallest);
        const auto ranked = run(v, 0, 14, threads, zeroset::order::fewest, false, 100);
        EXPECT_EQ(ranked.masks, first(fewest, 100));
    }
}

// The next mask with as many values (Gosper's hack).
std::uint64_t next_of_same_size(std::uint64_t m)
{
    const std::uint64_t low = m & (0 - m);
    const std::uint64_t ripple = m + low;
    return ripple | (((m ^ ripple) >> 2) / low);
}

// 30 equal values, half of them adding up to the target: 155 117 520 ways,
// the smallest being the 15 lowest values. Every partition holds a few
// sums of many masks, and the planner's table must hold them within the
// budget it was given.
TEST(MitmLayout, EqualValuesCountedWithinTheBudget)
{
    const std::vector<std::int64_t> v(30, 7);
    const std::int64_t target = std::int64_t{7} * 15;
    std::vector<std::uint64_t> expected{(std::uint64_t{1} << 15) - 1};
    while (expected.size() < 5) {
        expected.push_back(next_of_same_size(expected.back()));
    }
    for (const int low_bits : {15, 17}) {
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            SCOPED_TRACE("low_bits " + std::to_string(low_bits) + " " + zeroset::to_string(ranking));
            const auto out = run(v, target, low_bits, 3, ranking, true, 5);
            EXPECT_TRUE(out.complete);
            EXPECT_EQ(out.count, 155117520U);
            EXPECT_EQ(out.masks, expected);
            EXPECT_GT(out.table_bytes, 0U);
            EXPECT_LE(out.table_bytes, zeroset::detail::mitm_table_bytes(low_bits, 3));
        }
    }
    zeroset::options opts;
    opts.method = zeroset::engine::mitm;
    opts.count = true;
    opts.limit = 5;
    opts.threads = 4;
    opts.memory_budget = std::size_t{8} << 20;
    const zeroset::result r = zeroset::find(v, target, opts);
    EXPECT_EQ(r.outcome, zeroset::status::found);
    EXPECT_EQ(r.count, 155117520U);
    EXPECT_GT(r.peak_table_bytes, 0U);
    EXPECT_LE(r.peak_table_bytes, r.used.table_bytes);
    EXPECT_LE(r.used.table_bytes, opts.memory_budget);
}

// One partition holds every entry, and in the fewest order it must be
// sorted in place, far longer than the time allowed: the search stops,
// claiming nothing past the masks scanned before the table.
TEST(MitmLayout, AStopEndsTheBuildOfALopsidedTable)
{
    const std::vector<std::int64_t> v(44, 0);
    const auto out = run(v, 0, 22, 4, zeroset::order::fewest, false, 3, 0.2);
    EXPECT_FALSE(out.complete);
    EXPECT_LE(out.proven_below, zeroset::detail::probe_masks + 1);
    EXPECT_EQ(out.masks, (std::vector<std::uint64_t>{1, 2, 4}));
}

// Wide values with answers planted across both halves: the table is large
// enough to spread over every partition, and the answers are those planted.
TEST(MitmLayout, PlantedAnswersAmongWideValues)
{
    for (const std::size_t n : {std::size_t{40}, std::size_t{41}}) {
        std::mt19937_64 gen(n);
        std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t{1} << 55), std::int64_t{1} << 55);
        std::vector<std::int64_t> v(n);
        for (auto &x : v) {
            x = wide(gen);
        }
        const std::int64_t target = wide(gen);
        // Disjoint index sets; the last value of each makes it add up.
        const std::vector<std::vector<std::size_t>> planted{{2, 25, 31}, {4, 7, 11, 19, 23, 36}, {1, 39}};
        std::vector<std::uint64_t> masks;
        for (const std::vector<std::size_t> &set : planted) {
            std::int64_t rest = 0;
            std::uint64_t m = 0;
            for (std::size_t k = 0; k + 1 < set.size(); ++k) {
                rest += v[set[k]];
                m |= std::uint64_t{1} << set[k];
            }
            v[set.back()] = target - rest;
            masks.push_back(m | std::uint64_t{1} << set.back());
        }
        std::vector<std::uint64_t> smallest = masks;
        std::sort(smallest.begin(), smallest.end());
        std::vector<std::uint64_t> fewest = smallest;
        std::stable_sort(fewest.begin(), fewest.end(),
                         [](std::uint64_t x, std::uint64_t y) { return std::popcount(x) < std::popcount(y); });
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            SCOPED_TRACE("n " + std::to_string(n) + " " + zeroset::to_string(ranking));
            zeroset::options opts;
            opts.method = zeroset::engine::mitm;
            opts.ranking = ranking;
            opts.limit = 5;
            opts.count = ranking == zeroset::order::fewest;
            opts.threads = 4;
            opts.memory_budget = std::size_t{256} << 20;
            const zeroset::result r = zeroset::find(v, target, opts);
            EXPECT_EQ(r.outcome, zeroset::status::found);
            std::vector<std::uint64_t> found;
            for (const zeroset::subset &s : r.subsets) {
                found.push_back(s.mask.value_or(0));
            }
            EXPECT_EQ(found, ranking == zeroset::order::smallest ? smallest : fewest);
            if (opts.count) {
                EXPECT_EQ(r.count, 1U) << "of the answer's two values";
            }
        }
    }
}

} // namespace
