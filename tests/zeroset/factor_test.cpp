// Values that share a factor: a target that is no multiple of it is answered
// at once, one that is a multiple is searched over the values divided by it,
// and either way every field of the result reads as the search of the values
// as given writes it.
#include "brute.hpp"
#include "factor.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using zeroset::engine;
using zeroset::order;

std::string text_of(const zeroset::options &o)
{
    std::string t = std::string(zeroset::to_string(o.method)) + " " + zeroset::to_string(o.ranking) + " limit " +
                    std::to_string(o.limit) + (o.count ? " count" : "") + " shard " + std::to_string(o.part.part) +
                    "/" + std::to_string(o.part.of) + " from " + std::to_string(o.resume_from);
    if (o.resume_residue) {
        t += " residue " + std::to_string(*o.resume_residue);
    }
    if (o.resume_at) {
        t += " size " + std::to_string(o.resume_at->size) + ":" + std::to_string(o.resume_at->top);
    }
    if (o.max_size != 0) {
        t += " max " + std::to_string(o.max_size);
    }
    return t;
}

// Every field but what it cost, and the plan's cuts of the space. For a
// target no subset reaches, the plan is the same; for values divided by
// their factor, the same engine when one was named, whose tables are smaller.
enum class plan_kept { whole, engine, cuts };
void expect_same(const zeroset::result &a, const zeroset::result &b, plan_kept kept)
{
    EXPECT_EQ(a.outcome, b.outcome);
    ASSERT_EQ(a.subsets.size(), b.subsets.size());
    for (std::size_t i = 0; i < a.subsets.size(); ++i) {
        EXPECT_EQ(a.subsets[i].indices, b.subsets[i].indices);
        EXPECT_EQ(a.subsets[i].mask, b.subsets[i].mask);
        EXPECT_EQ(a.subsets[i].sum, b.subsets[i].sum);
    }
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.counted_sizes.has_value(), b.counted_sizes.has_value());
    if (a.counted_sizes && b.counted_sizes) {
        EXPECT_EQ(a.counted_sizes->least, b.counted_sizes->least);
        EXPECT_EQ(a.counted_sizes->most, b.counted_sizes->most);
    }
    EXPECT_EQ(a.proven_first, b.proven_first);
    if (a.used.method == b.used.method) {
        EXPECT_EQ(a.proven_size.size, b.proven_size.size);
        EXPECT_EQ(a.proven_size.top, b.proven_size.top);
    }
    EXPECT_EQ(a.proven_residue, b.proven_residue);
    EXPECT_EQ(a.proven_below, b.proven_below);
    EXPECT_EQ(a.used.range.first, b.used.range.first);
    EXPECT_EQ(a.used.range.last, b.used.range.last);
    EXPECT_EQ(a.used.residues.first, b.used.residues.first);
    EXPECT_EQ(a.used.residues.last, b.used.residues.last);
    if (kept != plan_kept::cuts) {
        EXPECT_EQ(a.used.method, b.used.method);
    }
    if (kept == plan_kept::whole) {
        EXPECT_EQ(a.used.threads, b.used.threads);
        EXPECT_EQ(a.used.table_bytes, b.used.table_bytes);
        EXPECT_EQ(a.used.sizes.size(), b.used.sizes.size());
    }
}

// Every request form of the engines, over values with the factor `factor`:
// engines, orders, counts, limits (the second one asks whether another
// subset adds up), shards and each engine's resume point.
std::vector<zeroset::options> forms(std::size_t n)
{
    std::vector<zeroset::options> all;
    for (const engine e : {engine::automatic, engine::mitm, engine::dp, engine::ksum, engine::quarters}) {
        for (const order o : {order::smallest, order::fewest}) {
            for (const bool count : {false, true}) {
                for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
                    zeroset::options base;
                    base.method = e;
                    base.ranking = o;
                    base.count = count;
                    base.limit = limit;
                    base.threads = 2;
                    all.push_back(base);
                    zeroset::options bounded = base;
                    bounded.max_size = 3;
                    all.push_back(bounded);
                    zeroset::options part = base;
                    part.part = zeroset::shard{2, 3};
                    all.push_back(part);
                    zeroset::options resumed = base;
                    resumed.resume_from = (std::uint64_t{1} << n) / 3;
                    all.push_back(resumed);
                    zeroset::options at_end = base;
                    at_end.resume_from = std::uint64_t{1} << n;
                    all.push_back(at_end);
                    zeroset::options residue = base;
                    residue.resume_residue = 1;
                    all.push_back(residue);
                    zeroset::options size = base;
                    size.resume_at = zeroset::size_point{2, count ? std::size_t{0} : std::size_t{4}};
                    all.push_back(size);
                }
            }
        }
    }
    return all;
}

struct factor_case {
    std::vector<std::int64_t> values;
    std::int64_t target;
    bool reachable; // by the factor alone
};

const std::vector<factor_case> &cases()
{
    static const std::vector<factor_case> all{
        // Even amounts and an odd target.
        {{4, -6, 10, 2, 8, -12, 14, 6, -2, 20, 16, 18}, 7, false},
        // A factor of 3 that the target lacks; zeros do not change it.
        {{3, 0, -9, 6, 12, 0, -3, 15, 9, 21, -6, 18, 27}, 10, false},
        // Every value 0: only 0 is reached.
        {{0, 0, 0, 0, 0, 0, 0, 0}, 5, false},
        // A factor of 6 that divides the target, with answers.
        {{6, -12, 18, 30, -6, 24, 12, -18, 36, 6, 42}, 36, true},
        {{6, -12, 18, 30, -6, 24, 12, -18, 36, 6, 42}, 0, true},
        // Values near the limits that share 2^40, with a target past none.
        {{std::int64_t{3} << 40, std::int64_t{-5} << 40, std::int64_t{7} << 40, std::int64_t{1} << 60,
          std::int64_t{-1} << 60, std::int64_t{9} << 40, std::int64_t{2} << 40, std::int64_t{-3} << 40},
         std::int64_t{4} << 40,
         true},
    };
    return all;
}

TEST(CommonFactor, EveryFieldAsTheSearchOfTheValuesAsGiven)
{
    for (const factor_case &c : cases()) {
        for (const zeroset::options &o : forms(c.values.size())) {
            SCOPED_TRACE(zeroset_test::describe(c.values) + " target " + std::to_string(c.target) + ": " + text_of(o));
            std::optional<zeroset::result> whole;
            std::string refused;
            try {
                whole = zeroset::detail::find_as_given(c.values, c.target, o);
            } catch (const zeroset::error &e) {
                refused = e.what();
            }
            if (!c.reachable) {
                // The same plan, or the same refusal.
                if (!whole) {
                    EXPECT_THROW(static_cast<void>(zeroset::find(c.values, c.target, o)), zeroset::error);
                    continue;
                }
                const zeroset::result r = zeroset::find(c.values, c.target, o);
                expect_same(r, *whole, plan_kept::whole);
                continue;
            }
            // The divided values may fit a plan that the values as given do
            // not (a dp span that much smaller); where both run, they agree.
            if (!whole) {
                continue;
            }
            const zeroset::result r = zeroset::find(c.values, c.target, o);
            expect_same(r, *whole, o.method == engine::automatic ? plan_kept::cuts : plan_kept::engine);
        }
    }
}

TEST(CommonFactor, AnUnreachableTargetIsAnsweredWithoutSearching)
{
    for (const factor_case &c : cases()) {
        if (c.reachable) {
            continue;
        }
        for (const engine e : {engine::automatic, engine::mitm, engine::dp, engine::quarters, engine::ksum}) {
            zeroset::options o;
            o.method = e;
            o.ranking = e == engine::ksum ? order::fewest : order::smallest;
            SCOPED_TRACE(zeroset_test::describe(c.values) + " " + zeroset::to_string(e));
            const zeroset::result r = zeroset::find(c.values, c.target, o);
            EXPECT_EQ(r.outcome, zeroset::status::none);
            EXPECT_EQ(r.work_done, 0);
            EXPECT_EQ(r.peak_table_bytes, 0U);
        }
    }
}

// Values of a span that no dp table holds, sharing 2^40: divided, they fit
// a small one, and the answers are the brute force's.
TEST(CommonFactor, DpRunsOnTheValuesDividedByTheFactor)
{
    const std::vector<std::int64_t> v{std::int64_t{3} << 40,  std::int64_t{-5} << 40, std::int64_t{7} << 40,
                                      std::int64_t{11} << 40, std::int64_t{-2} << 40, std::int64_t{9} << 40,
                                      std::int64_t{4} << 40,  std::int64_t{-3} << 40};
    const std::int64_t target = std::int64_t{6} << 40;
    zeroset::options o;
    o.method = engine::dp;
    o.limit = 100;
    o.memory_budget = std::size_t{1} << 20;
    const zeroset::result r = zeroset::find(v, target, o);
    const std::vector<std::uint64_t> expected = zeroset_test::brute_force(v, target, 100);
    ASSERT_EQ(r.subsets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.subsets[i].mask, expected[i]);
        EXPECT_EQ(r.subsets[i].sum, target);
    }
    EXPECT_EQ(r.used.method, engine::dp);
    EXPECT_LE(r.used.dp_span, 64U);
}

// The widest factor, 2^63: -2^63 and zeros, divided into -1 and zeros,
// reach -2^63 by each -2^63 with any of the zeros.
TEST(CommonFactor, TheWidestFactorDividesMinusTwoToThe63)
{
    const std::vector<std::int64_t> v{INT64_MIN, 0, INT64_MIN, 0, 0, INT64_MIN, 0, 0, 0};
    const std::vector<std::uint64_t> expected = zeroset_test::brute_force(v, INT64_MIN, 1000);
    ASSERT_FALSE(expected.empty());
    for (const engine e : {engine::automatic, engine::mitm, engine::dp, engine::quarters}) {
        SCOPED_TRACE(zeroset::to_string(e));
        zeroset::options o;
        o.method = e;
        o.limit = 1000;
        o.count = true;
        const zeroset::result r = zeroset::find(v, INT64_MIN, o);
        ASSERT_EQ(r.subsets.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r.subsets[i].mask, expected[i]);
        }
        EXPECT_EQ(r.count, expected.size());
    }
}

} // namespace
