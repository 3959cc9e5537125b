// The dp engine past 64 values, where no mask exists, against an oracle that
// keeps the reachable sums of each prefix in ordered sets.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The limit smallest subsets (as ascending index lists) of v summing to
// target. Subsets with a smaller top index come first; with the same top,
// the order of the rest decides, so each is found by recursion on the prefix.
class set_oracle {
  public:
    explicit set_oracle(const std::vector<std::int64_t> &v) : v_(v), reach_(v.size() + 1)
    {
        reach_[0].insert(0);
        for (std::size_t j = 0; j < v.size(); ++j) {
            reach_[j + 1] = reach_[j];
            for (const zeroset_test::exact_sum s : reach_[j]) {
                reach_[j + 1].insert(s + v[j]);
            }
        }
    }

    std::vector<std::vector<std::size_t>> smallest(std::int64_t target, std::size_t limit)
    {
        out_.clear();
        limit_ = limit;
        std::vector<std::size_t> chosen;
        walk(v_.size(), target, chosen);
        return out_;
    }

  private:
    void walk(std::size_t top, zeroset_test::exact_sum rest, std::vector<std::size_t> &chosen)
    {
        if (out_.size() == limit_) {
            return;
        }
        if (rest == 0 && !chosen.empty()) {
            out_.emplace_back(chosen.rbegin(), chosen.rend());
        }
        for (std::size_t h = 0; h < top && out_.size() < limit_; ++h) {
            if (reach_[h].contains(rest - v_[h])) {
                chosen.push_back(h);
                walk(h, rest - v_[h], chosen);
                chosen.pop_back();
            }
        }
    }

    std::vector<std::int64_t> v_;
    std::vector<std::set<zeroset_test::exact_sum>> reach_;
    std::vector<std::vector<std::size_t>> out_;
    std::size_t limit_ = 1;
};

TEST(DpPast64, SameAsTheOracle)
{
    std::mt19937_64 gen(64);
    for (const std::size_t n : std::initializer_list<std::size_t>{65, 100, 300}) {
        for (const std::int64_t bound : {2, 9, 40}) {
            const std::vector<std::int64_t> v = zeroset_test::random_values(gen, n, bound);
            set_oracle oracle(v);
            std::uniform_int_distribution<std::int64_t> any(-bound * 5, bound * 5);
            for (const std::int64_t target : {std::int64_t{0}, any(gen), bound * static_cast<std::int64_t>(n)}) {
                for (const std::size_t limit : std::initializer_list<std::size_t>{1, 2, 4}) {
                    SCOPED_TRACE("n " + std::to_string(n) + " bound " + std::to_string(bound) + " target " +
                                 std::to_string(target) + " limit " + std::to_string(limit));
                    zeroset::options opts;
                    opts.limit = limit;
                    const zeroset::result r = zeroset::find(v, target, opts);
                    EXPECT_EQ(r.used.method, zeroset::engine::dp);
                    const auto expected = oracle.smallest(target, limit);
                    ASSERT_EQ(r.subsets.size(), expected.size());
                    for (std::size_t k = 0; k < expected.size(); ++k) {
                        EXPECT_EQ(r.subsets[k].indices, expected[k]);
                        EXPECT_FALSE(r.subsets[k].mask.has_value()) << "no mask past 64 values";
                        EXPECT_EQ(r.subsets[k].sum, target);
                    }
                    EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
                }
            }
        }
    }
}

TEST(DpPast64, TheOnlyOddValueMustBeTaken)
{
    // Even values everywhere but at index 150: an odd target needs it.
    std::vector<std::int64_t> v(200, 2);
    v[150] = 7;
    const zeroset::result r = zeroset::find(v, 9);
    ASSERT_EQ(r.outcome, zeroset::status::found);
    EXPECT_EQ(r.subsets[0].indices, (std::vector<std::size_t>{0, 150}));
    // Out of reach: every value positive, the target negative.
    EXPECT_EQ(zeroset::find(v, -1).outcome, zeroset::status::none);
    // Beyond the sum of all of them.
    EXPECT_EQ(zeroset::find(v, 2 * 199 + 8).outcome, zeroset::status::none);
}

// One value near a 64-bit limit among small ones: each row's sums span
// little, yet lie past 64 bits once that value is taken, and the walk's
// remainders pass them on the way. The table and the walk keep them exact.
TEST(DpSumsPast64Bits, SameAsTheBruteForceAndTheOracle)
{
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    std::mt19937_64 gen(65);
    std::vector<std::int64_t> v = zeroset_test::random_values(gen, 18, 3);
    for (const auto &[at, value, targets] :
         {std::tuple{9, max64 - 2, std::vector<std::int64_t>{max64 - 1, max64, 2}},
          std::tuple{4, min64 + 3, std::vector<std::int64_t>{min64 + 1, min64, -2}}}) {
        std::vector<std::int64_t> w = v;
        w[static_cast<std::size_t>(at)] = value;
        for (const std::int64_t target : targets) {
            SCOPED_TRACE(zeroset_test::describe(w) + " target " + std::to_string(target));
            const std::vector<std::uint64_t> all = zeroset_test::brute_force(w, target, ~std::size_t{0});
            zeroset::options opts;
            opts.method = zeroset::engine::dp;
            opts.limit = 4;
            for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
                opts.ranking = ranking;
                // dp counts every size together: in the smallest order only.
                opts.count = ranking == zeroset::order::smallest;
                const zeroset::result r = zeroset::find(w, target, opts);
                EXPECT_EQ(r.used.method, zeroset::engine::dp);
                std::vector<std::uint64_t> masks;
                for (const zeroset::subset &s : r.subsets) {
                    masks.push_back(s.mask.value_or(0));
                }
                EXPECT_EQ(masks, ranking == zeroset::order::fewest
                                     ? zeroset_test::brute_fewest(w, target, 4)
                                     : std::vector<std::uint64_t>(
                                           all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min<std::size_t>(4, all.size()))));
                EXPECT_EQ(r.count, opts.count ? std::optional<std::uint64_t>(all.size()) : std::nullopt);
            }
        }
    }

    // Past 64 values, against the oracle of reachable sums.
    std::vector<std::int64_t> many = zeroset_test::random_values(gen, 90, 3);
    many[30] = max64 - 2;
    set_oracle oracle(many);
    for (const std::int64_t target : {max64 - 1, max64, std::int64_t{1}, min64}) {
        SCOPED_TRACE("target " + std::to_string(target));
        zeroset::options opts;
        opts.limit = 4;
        const zeroset::result r = zeroset::find(many, target, opts);
        EXPECT_EQ(r.used.method, zeroset::engine::dp);
        const auto expected = oracle.smallest(target, 4);
        ASSERT_EQ(r.subsets.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(r.subsets[k].indices, expected[k]);
        }
        EXPECT_EQ(r.outcome, expected.empty() ? zeroset::status::none : zeroset::status::found);
    }
}

} // namespace

namespace {

// Rows of millions of sums, filled by three threads a piece at a time (so
// that a stop is looked at within a row): the same answers and counts as
// the brute force, in both orders.
TEST(DpWideRows, FilledInPiecesAsAWhole)
{
    std::mt19937_64 gen(16);
    // Pieces of 2^14 words (smallest order) or cells (fewest order, and
    // counts): a span of sums that makes rows of several pieces a thread.
    struct wide_case {
        zeroset::order ranking;
        std::int64_t bound;
        bool count;
        std::uint64_t span_at_least;
        std::size_t limit = 5; // 1: the smallest alone, with checkpoints
    };
    for (const wide_case c :
         {wide_case{zeroset::order::smallest, std::int64_t{1} << 21, false, std::uint64_t{6} << 20},
          wide_case{zeroset::order::smallest, std::int64_t{1} << 21, false, std::uint64_t{6} << 20, 1},
          wide_case{zeroset::order::smallest, std::int64_t{1} << 16, true, std::uint64_t{1} << 17, 1},
          wide_case{zeroset::order::fewest, std::int64_t{1} << 16, false, std::uint64_t{1} << 17},
          wide_case{zeroset::order::smallest, std::int64_t{1} << 16, true, std::uint64_t{1} << 17}}) {
        std::uniform_int_distribution<std::int64_t> value(-c.bound, c.bound);
        std::vector<std::int64_t> v(16); // past the masks that a search probes before its tables
        for (std::int64_t &x : v) {
            x = value(gen);
        }
        const std::int64_t target = v[1] + v[5] + v[13] + v[15];
        zeroset::options o;
        o.method = zeroset::engine::dp;
        o.ranking = c.ranking;
        o.count = c.count;
        o.limit = c.limit;
        o.threads = 3;
        o.memory_budget = std::size_t{64} << 20;
        const zeroset::result r = zeroset::find(v, target, o);
        SCOPED_TRACE(zeroset_test::describe(v));
        ASSERT_EQ(r.outcome, zeroset::status::found);
        EXPECT_GT(r.used.dp_span, c.span_at_least) << "rows of many pieces";
        std::vector<std::uint64_t> masks;
        for (const zeroset::subset &s : r.subsets) {
            masks.push_back(s.mask.value_or(0));
        }
        EXPECT_EQ(masks, c.ranking == zeroset::order::smallest ? zeroset_test::brute_force(v, target, c.limit)
                                                               : zeroset_test::brute_fewest(v, target, c.limit));
        if (c.count) {
            EXPECT_EQ(r.count, zeroset_test::brute_count(v, target));
        }
    }
}

} // namespace

// The smallest subsets, one or two (the answer and whether another adds
// up), keep a fraction of the rows and fill the rest again as their walk
// needs them: the same subsets as the whole table gives (the first of
// three), in a quarter of its memory or less, on targets whose answers take
// rows of many blocks.
TEST(DpCheckpoints, TheSmallestSubsetsInAFractionOfTheTable)
{
    std::mt19937_64 gen(300);
    const std::vector<std::int64_t> v = zeroset_test::random_values(gen, 300, 5000);
    std::int64_t positive = 0;
    for (const std::int64_t x : v) {
        positive += x > 0 ? x : 0;
    }
    for (const std::int64_t target : {std::int64_t{0}, std::int64_t{1}, positive / 2, positive - 3, positive + 1}) {
        zeroset::options whole_table;
        whole_table.method = zeroset::engine::dp;
        whole_table.limit = 3;
        const zeroset::result whole = zeroset::find(v, target, whole_table);
        for (const std::size_t limit : {std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE("target " + std::to_string(target) + " limit " + std::to_string(limit));
            zeroset::options o = whole_table;
            o.limit = limit;
            const zeroset::result r = zeroset::find(v, target, o);
            const std::size_t expected = std::min(limit, whole.subsets.size());
            ASSERT_EQ(r.subsets.size(), expected);
            for (std::size_t k = 0; k < expected; ++k) {
                EXPECT_EQ(r.subsets[k].indices, whole.subsets[k].indices);
            }
            EXPECT_EQ(r.outcome, expected == 0 ? zeroset::status::none : zeroset::status::found);
            EXPECT_LE(r.peak_table_bytes * 4, whole.peak_table_bytes);
            EXPECT_LE(r.peak_table_bytes, r.used.table_bytes);
        }
    }
}
