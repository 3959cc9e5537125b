// The four-quarter search against brute force, against the meet in the
// middle on larger arrays with planted answers, and across a stop.
#include "brute.hpp"
#include "engines.hpp"
#include "factor.hpp"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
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

// The first `limit` of masks in the ranking.
std::vector<std::uint64_t> first_in(zeroset::order ranking, std::vector<std::uint64_t> masks, std::size_t limit)
{
    std::sort(masks.begin(), masks.end(), [ranking](std::uint64_t a, std::uint64_t b) {
        return ranking == zeroset::order::fewest && std::popcount(a) != std::popcount(b)
                   ? std::popcount(a) < std::popcount(b)
                   : a < b;
    });
    masks.resize(std::min(masks.size(), limit));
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
    int shift = 0; // values and target times 2^shift: sums that share low zero bits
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
        std::vector<std::int64_t> v = random_values(gen, n, c.bound);
        for (std::int64_t &x : v) {
            x *= std::int64_t{1} << c.shift;
        }
        std::int64_t target = 0;
        if (round % 3 != 0) {
            const std::uint64_t pick = gen() & ((std::uint64_t{1} << n) - 1);
            for (std::size_t i = 0; i < n; ++i) {
                target += ((pick >> i) & 1U) != 0 ? v[i] : 0;
            }
        }
        if (c.shift > 0 && round % 4 == 1) {
            target += 1; // below the factor that every sum shares: none
        }
        const zeroset::result r = zeroset::find(v, target, quarters(c.limit, c.ranking, c.count, c.threads));
        const std::vector<std::uint64_t> want =
            c.ranking == zeroset::order::smallest ? brute_force(v, target, c.limit) : brute_fewest(v, target, c.limit);
        SCOPED_TRACE(describe(v) + " target " + std::to_string(target));
        EXPECT_EQ(r.used.method, zeroset::engine::quarters);
        EXPECT_EQ(masks_of(r), want);
        EXPECT_EQ(r.outcome, want.empty() ? zeroset::status::none : zeroset::status::found);
        if (c.count) {
            EXPECT_EQ(r.count, c.ranking == zeroset::order::smallest ? brute_count(v, target)
                                                                     : zeroset_test::brute_count_fewest(v, target));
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
                                         small_case{std::int64_t{1} << 40, 2, zeroset::order::fewest, true, 4},
                                         small_case{1000, 3, zeroset::order::smallest, true, 4, 20},
                                         small_case{1000, 3, zeroset::order::fewest, false, 2, 20}));

// Values about +-2^40 with answers planted among the highest indices, so
// that they lie past what the ordered first pass covers: the residue classes
// must find them, in the same order as the meet in the middle.
TEST(Quarters, SameAsMitmOnPlantedAnswers)
{
    std::mt19937_64 gen(64);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    for (const std::size_t n : {36U, 42U}) {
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

// Values of the lower half that are all multiples of 2^5, the residue bits
// at 28 values, crowd every left sum into one residue: its 2^14 left sums
// are joined a batch at a time (a batch holds an eighth more than a
// residue's average), and each class of a holds every a, past the width
// taken at once. The upper half's small odd values spread the right sums
// and make every left sum part of many answers, so that one left sum lost
// or made twice changes the count. The answers and counts are the meet in
// the middle's.
TEST(Quarters, ResidueOfManyBatchesSameAsMitm)
{
    std::mt19937_64 gen(28);
    std::uniform_int_distribution<std::int64_t> small(-3, 3);
    constexpr std::size_t n = 28;
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = i < n / 2 ? 32 * small(gen) : 2 * small(gen) + 1;
    }
    const std::int64_t planted = v[n - 1] + v[n - 8] + v[n / 2 - 1] + v[2];
    for (const std::int64_t target : {planted, planted + 32, std::int64_t{1}}) {
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            zeroset::options mitm;
            mitm.method = zeroset::engine::mitm;
            mitm.limit = 5;
            mitm.ranking = ranking;
            mitm.count = true;
            const zeroset::result want = zeroset::find(v, target, mitm);
            const zeroset::result got = zeroset::find(v, target, quarters(5, ranking, true, 3));
            SCOPED_TRACE(describe(v) + " target " + std::to_string(target));
            EXPECT_EQ(got.used.method, zeroset::engine::quarters);
            EXPECT_EQ(masks_of(got), masks_of(want));
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.outcome, want.outcome);
            if (ranking == zeroset::order::smallest) {
                EXPECT_GE(want.count, 1000U) << "every left sum in many answers";
            }
        }
    }
}

// Inputs of many zeros or many equal values, whose left and right halves
// hold long runs of equal sums: a count adds a run in one step once none of
// it can enter the kept list, and must come to the meet in the middle's
// count, in both orders (of the fewest size, by the runs' sizes), with the
// same kept subsets, whether the list fills at the first runs or holds many.
// Sums that may wrap past 64 bits confirm each pair: four copies of
// 2^62 + 1 match a target of 4 modulo 2^64 without adding up to it, while
// 1 and 3 with any of the zeros do, and fill the kept list.
TEST(Quarters, RunsOfEqualSumsCountedAsMitm)
{
    struct runs_case {
        const char *name;
        std::vector<std::int64_t> values;
        std::int64_t target;
        bool many = true; // many subsets add up: runs meet runs (of every size)
    };
    std::mt19937_64 gen(39);
    const auto shuffled = [&gen](std::vector<std::int64_t> v) {
        std::shuffle(v.begin(), v.end(), gen);
        return v;
    };
    const auto repeated = [](std::initializer_list<std::pair<std::int64_t, int>> parts) {
        std::vector<std::int64_t> v;
        for (const auto &[value, times] : parts) {
            v.insert(v.end(), static_cast<std::size_t>(times), value);
        }
        return v;
    };
    constexpr std::int64_t near_limit = (std::int64_t{1} << 62) + 1;
    const std::vector<runs_case> cases = {
        {"mostly zeros", shuffled(repeated({{0, 22}, {1 << 20, 1}, {3 << 20, 1}, {5 << 20, 1}, {-7, 1}, {7, 1}})),
         (4 << 20)},
        {"zeros in the lower half only", repeated({{0, 15}, {11, 5}, {-13, 5}, {17, 5}}), 11 + 17 - 13},
        {"equal values", shuffled(repeated({{5, 28}})), 35},
        {"two equal values of either sign and zeros", shuffled(repeated({{3, 10}, {-3, 10}, {0, 10}})), 0},
        {"equal values near the limits", shuffled(repeated({{near_limit, 20}, {0, 6}, {1, 1}, {3, 1}})), 4, false},
    };
    for (const runs_case &c : cases) {
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            // The list full at the first runs, full later, or holding many.
            for (const auto &[limit, threads] : {std::pair<std::size_t, int>{1, 3}, std::pair<std::size_t, int>{3, 1},
                                                 std::pair<std::size_t, int>{200, 3}}) {
                zeroset::options mitm;
                mitm.method = zeroset::engine::mitm;
                mitm.limit = limit;
                mitm.ranking = ranking;
                mitm.count = true;
                const zeroset::result want = zeroset::find(c.values, c.target, mitm);
                const zeroset::result got = zeroset::find(c.values, c.target, quarters(limit, ranking, true, threads));
                SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit) + ", " + std::to_string(threads) +
                             " threads, " + zeroset::to_string(ranking));
                EXPECT_EQ(got.used.method, zeroset::engine::quarters);
                EXPECT_EQ(masks_of(got), masks_of(want));
                EXPECT_EQ(got.count, want.count);
                EXPECT_EQ(got.counted_sizes.has_value(), want.counted_sizes.has_value());
                if (got.counted_sizes && want.counted_sizes) {
                    EXPECT_EQ(got.counted_sizes->least, want.counted_sizes->least);
                }
                EXPECT_EQ(got.outcome, want.outcome);
                if (ranking == zeroset::order::smallest) {
                    EXPECT_EQ(want.count.value_or(0) >= 100, c.many);
                }
            }
        }
    }
}

// A stop keeps no more proven than what the ordered first pass covers: the
// masks below 2^ordered_bits at most. The search lasts seconds past its
// first report: its residues, of even values and an even target, are
// searched after the ordered pass.
TEST(Quarters, StopClaimsNoMoreThanTheOrderedPart)
{
    std::mt19937_64 gen(56);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 56), std::int64_t{1} << 56);
    std::vector<std::int64_t> v(56);
    for (std::int64_t &x : v) {
        x = value(gen) * 2;
    }
    std::stop_source source;
    zeroset::options o = quarters(1, zeroset::order::smallest, false, 2);
    o.stop = source.get_token();
    std::vector<double> seen;
    o.progress = [&](double f) {
        seen.push_back(f);
        source.request_stop();
    };
    const zeroset::result r = zeroset::find(v, 2, o);
    EXPECT_EQ(r.outcome, zeroset::status::stopped);
    EXPECT_TRUE(r.subsets.empty());
    EXPECT_LE(r.proven_below, std::uint64_t{1} << r.used.ordered_bits);
    EXPECT_GE(r.used.ordered_bits, r.used.quarter_sizes[0] + r.used.quarter_sizes[1]);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// The parts of the residues hold every subset once: the first `limit` of
// their answers together, and the sum of their counts, are the whole's (in
// the fewest order, of the parts whose answers have the fewest values).
// More parts than residues leave some empty.
TEST(Quarters, PartsMakeUpTheWhole)
{
    std::mt19937_64 gen(30);
    const std::vector<std::int64_t> v = random_values(gen, 30, std::int64_t{1} << 14);
    for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
        const zeroset::result whole = zeroset::find(v, 0, quarters(6, ranking, true, 2));
        ASSERT_EQ(whole.outcome, zeroset::status::found);
        for (const std::uint64_t parts : {3U, 7U, 300U}) {
            std::vector<std::uint64_t> masks;
            std::vector<std::uint64_t> count_by_size(v.size() + 1, 0);
            std::uint64_t next_residue = 0;
            for (std::uint64_t k = 1; k <= parts; ++k) {
                zeroset::options o = quarters(6, ranking, true, 2);
                o.part = zeroset::shard{k, parts};
                const zeroset::result r = zeroset::find(v, 0, o);
                ASSERT_NE(r.outcome, zeroset::status::stopped);
                EXPECT_EQ(r.used.residues.first, next_residue) << "parts follow one another";
                next_residue = r.used.residues.last + 1;
                const std::vector<std::uint64_t> got = masks_of(r);
                masks.insert(masks.end(), got.begin(), got.end());
                ASSERT_TRUE(r.counted_sizes.has_value());
                if (ranking == zeroset::order::smallest) {
                    count_by_size.front() += r.count.value_or(0);
                } else if (r.count.value_or(0) > 0) {
                    EXPECT_EQ(r.counted_sizes->least, r.counted_sizes->most);
                    count_by_size.at(r.counted_sizes->least) += *r.count;
                }
            }
            const auto fewest =
                std::find_if(count_by_size.begin(), count_by_size.end(), [](std::uint64_t c) { return c > 0; });
            std::uint64_t count = 0;
            for (const std::uint64_t c : count_by_size) {
                count += c;
            }
            if (ranking == zeroset::order::fewest) {
                count = fewest == count_by_size.end() ? 0 : *fewest;
                EXPECT_EQ(whole.counted_sizes->least, static_cast<std::size_t>(fewest - count_by_size.begin()));
            }
            EXPECT_EQ(next_residue, std::uint64_t{1} << whole.used.residue_bits);
            EXPECT_EQ(first_in(ranking, masks, 6), masks_of(whole)) << parts << " parts";
            EXPECT_EQ(count, whole.count) << parts << " parts";
        }
    }
}

// Stopped at its first report again and again, each time resumed from the
// residue it proved: the subsets found along the way, kept apart from
// repeats, give the whole answer, and each run settles at least a residue.
TEST(Quarters, ResumedFromTheProvenResidueEndsWithTheWholeAnswer)
{
    // Wide values with a few answers among the top ones; narrow values whose
    // forty fewest answers lie all over the residues.
    std::mt19937_64 gen(40);
    struct resumed_case {
        zeroset::order ranking;
        std::int64_t bound;
        std::size_t limit;
    };
    for (const resumed_case c : {resumed_case{zeroset::order::smallest, std::int64_t{1} << 30, 5},
                                 resumed_case{zeroset::order::fewest, std::int64_t{1} << 30, 5},
                                 resumed_case{zeroset::order::fewest, std::int64_t{1} << 12, 40}}) {
        const zeroset::order ranking = c.ranking;
        const std::size_t limit = c.limit;
        const std::vector<std::int64_t> v = random_values(gen, 40, c.bound);
        const std::int64_t target = v[39] + v[38] + v[20] + v[1];
        const zeroset::result whole = zeroset::find(v, target, quarters(limit, ranking, false, 2));
        std::set<std::uint64_t> seen;
        std::optional<std::uint64_t> from;
        zeroset::status outcome = zeroset::status::stopped;
        int runs = 0;
        for (; outcome == zeroset::status::stopped && runs < 5000; ++runs) {
            // One thread: a report past the ordered pass's share follows a
            // residue settled in order, so that no run stopped at it settles
            // nothing (with more, another thread's lower residue may be cut
            // short by the stop).
            std::stop_source source;
            zeroset::options o = quarters(limit, ranking, false, 1);
            o.stop = source.get_token();
            o.progress = [&](double f) {
                if (f > zeroset::detail::quarters_ordered_share) {
                    source.request_stop();
                }
            };
            o.resume_residue = from;
            const zeroset::result r = zeroset::find(v, target, o);
            for (const std::uint64_t m : masks_of(r)) {
                seen.insert(m);
            }
            outcome = r.outcome;
            if (outcome == zeroset::status::stopped && r.proven_residue) {
                EXPECT_TRUE(!from || *r.proven_residue > *from) << "no run settles nothing";
                from = r.proven_residue;
            }
        }
        ASSERT_NE(outcome, zeroset::status::stopped);
        EXPECT_GT(runs, 2);
        EXPECT_EQ(first_in(ranking, {seen.begin(), seen.end()}, limit), masks_of(whole));
    }
}

// Past 64 values a left half holds more than 32 values, and the bits of its
// mask past the 32nd are kept apart from the links of its chains. An answer
// planted with values on both sides of the 32nd, and past the ordered pass,
// is found whole by the part of its residue alone.
TEST(Quarters, PastSixtyFourValuesLeftHalvesOfMoreThan32Values)
{
    std::mt19937_64 gen(68);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
    std::vector<std::int64_t> v(68);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    const std::vector<std::size_t> planted{5, 31, 32, 33, 50, 67};
    std::int64_t target = 0;
    for (const std::size_t i : planted) {
        target += v[i];
    }
    zeroset::options o = quarters(1, zeroset::order::smallest, false, 2);
    const zeroset::plan pl = zeroset::make_plan(v, target, o);
    ASSERT_GT(pl.quarter_sizes[0] + pl.quarter_sizes[1], 33);
    ASSERT_LT(pl.ordered_bits, 67);
    const std::uint64_t r =
        zeroset::residue_of(pl.quarter_sizes, pl.residue_bits, planted, [&](std::size_t i) { return v[i]; });
    o.part = zeroset::shard{r + 1, std::uint64_t{1} << pl.residue_bits};
    const zeroset::result got = zeroset::find(v, target, o);
    ASSERT_EQ(got.outcome, zeroset::status::found);
    EXPECT_EQ(got.subsets.front().indices, planted);
}

// Past 64 values the masks of the ordered pass are the only ones: done,
// they are all searched, in a search that ends there as in one resumed past
// it. Parts after the first hold none.
TEST(Quarters, PastSixtyFourValuesTheOrderedPassIsWhatIsProvenBelow)
{
    std::mt19937_64 gen(70);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 50), std::int64_t{1} << 50);
    std::vector<std::int64_t> v(70);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    const std::int64_t target = v[0] + v[3];
    const zeroset::result whole = zeroset::find(v, target, quarters(1, zeroset::order::smallest, false, 2));
    ASSERT_EQ(whole.outcome, zeroset::status::found);
    const std::uint64_t ordered = std::uint64_t{1} << whole.used.ordered_bits;
    EXPECT_EQ(whole.proven_below, ordered);

    zeroset::options last = quarters(1, zeroset::order::smallest, false, 2);
    last.part = zeroset::shard{2, 2};
    last.resume_residue = std::uint64_t{1} << whole.used.residue_bits; // nothing left of it
    const zeroset::result after = zeroset::find(v, target, last);
    EXPECT_EQ(after.outcome, zeroset::status::none);
    EXPECT_EQ(after.proven_below, 0U);

    zeroset::options resumed = quarters(1, zeroset::order::smallest, false, 2);
    resumed.part = zeroset::shard{1, 1 << 20}; // a single residue, searched after the ordered pass
    resumed.resume_residue = 1;
    const zeroset::result rest = zeroset::find(v, target, resumed);
    EXPECT_NE(rest.outcome, zeroset::status::stopped);
    EXPECT_EQ(rest.proven_below, ordered);
}

// Masks kept in 128 bits, as for more than 64 values, on searches small
// enough for brute force.
TEST(Quarters, WideMasksSameAsBrute)
{
    std::mt19937_64 gen(128);
    for (int round = 0; round < 8; ++round) {
        const std::size_t n = 10 + static_cast<std::size_t>(round);
        const std::vector<std::int64_t> v = random_values(gen, n, round % 2 == 0 ? 20 : 1'000'000);
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            zeroset::options o = quarters(4, ranking, true, 3);
            const zeroset::plan pl = zeroset::make_plan(v, 0, o);
            zeroset::detail::run_control control(o.stop, o.progress);
            const zeroset::detail::problem p{v, 0, 4, &o.ranges, ranking, true, 0, false, {}, {}, {}, {}, nullptr};
            const zeroset::detail::engine_outcome out =
                zeroset::detail::run_quarters(p, pl, std::nullopt, control, true);
            std::vector<std::uint64_t> got;
            for (const std::vector<std::size_t> &indices : out.index_sets) {
                std::uint64_t m = 0;
                for (const std::size_t i : indices) {
                    m |= std::uint64_t{1} << i;
                }
                got.push_back(m);
            }
            SCOPED_TRACE(describe(v));
            EXPECT_TRUE(out.complete);
            EXPECT_EQ(got, ranking == zeroset::order::smallest ? brute_force(v, 0, 4) : brute_fewest(v, 0, 4));
            EXPECT_EQ(out.count, brute_count(v, 0));
        }
    }
}

} // namespace

namespace {

constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t two62 = std::int64_t{1} << 62;

struct extreme_case {
    std::vector<std::int64_t> values; // followed by zeros up to n
    std::int64_t target;
};

// Values at the limits, whose sums wrap past 64 bits, and values that share
// 2^62 or 2^63 (a sum of two of 2^63 is 0 modulo 2^64), with targets at the
// limits.
std::vector<extreme_case> extreme_cases()
{
    return {
        {{least, least, least}, least},
        {{least, least, least}, 0},
        {{least, least, least}, most},
        {{least, most, most, least, 1, -1}, least},
        {{least, most, most, least, 1, -1}, most},
        {{least, most, most, least, 1, -1}, -1},
        {{most, most, most}, most},
        {{most, most, -most, least}, -1},
        {{two62, -two62, least, two62, two62}, least},
        {{two62, -two62, least, two62, two62}, two62},
        {{two62, -two62, least, two62, two62}, -two62},
        {{two62, two62, two62}, least},
        {{-two62, -two62, -two62, least}, least},
        {{least, least, two62, 3}, least + 3},
    };
}

} // namespace

// Every engine that takes these values, on the values as given (as a shard
// or a stopped search reaches them, with no common factor divided out),
// among zeros, in both orders of the values.
TEST(Quarters, ExtremeValuesSameAsBrute)
{
    for (const extreme_case &c : extreme_cases()) {
        for (const std::size_t n : {std::size_t{12}, std::size_t{17}}) {
            for (const bool reversed : {false, true}) {
                std::vector<std::int64_t> v = c.values;
                v.resize(n, 0);
                if (reversed) {
                    std::reverse(v.begin(), v.end());
                }
                const std::vector<std::uint64_t> all = brute_force(v, c.target, ~std::size_t{0});
                for (const zeroset::engine method :
                     {zeroset::engine::quarters, zeroset::engine::mitm, zeroset::engine::ksum}) {
                    for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
                        if (method == zeroset::engine::ksum && ranking == zeroset::order::smallest) {
                            continue; // it searches by size
                        }
                        zeroset::options o = quarters(3, ranking, true, 2);
                        o.method = method;
                        SCOPED_TRACE(describe(v) + " target " + std::to_string(c.target) + " by " +
                                     zeroset::to_string(method) + " " + zeroset::to_string(ranking));
                        const zeroset::result r = zeroset::detail::find_as_given(v, c.target, o);
                        const std::vector<std::uint64_t> want = first_in(ranking, all, 3);
                        EXPECT_EQ(masks_of(r), want);
                        EXPECT_EQ(r.outcome, want.empty() ? zeroset::status::none : zeroset::status::found);
                        // The fewest order counts the subsets of its first answer's size.
                        const auto counted = std::count_if(all.begin(), all.end(), [&](std::uint64_t m) {
                            return ranking == zeroset::order::smallest || std::popcount(m) == std::popcount(want[0]);
                        });
                        EXPECT_EQ(r.count, static_cast<std::uint64_t>(counted));
                    }
                }
            }
        }
    }
}

namespace {

// Pieces of the residues handed out from the lowest, as a coordinator of
// processes would, to any number of searches at once; each settled piece's
// claim kept in its place.
class piece_handout {
  public:
    piece_handout(int bits, std::uint64_t pieces, zeroset::options opts, std::size_t values)
        : opts_(std::move(opts)), values_(values), claims_(pieces)
    {
        for (std::uint64_t k = 1; k <= pieces; ++k) {
            cuts_.push_back(zeroset::residue_cut(bits, zeroset::shard{k, pieces}));
        }
    }

    zeroset::residue_source source()
    {
        return {[this]() -> std::optional<zeroset::residue_range> {
                    const std::lock_guard lock(mutex_);
                    return next_ < cuts_.size() ? std::optional(cuts_[next_++]) : std::nullopt;
                },
                [this](const zeroset::residue_range &range, const zeroset::result &settled) {
                    const std::lock_guard lock(mutex_);
                    const auto at = std::find_if(cuts_.begin(), cuts_.end(), [&](const zeroset::residue_range &c) {
                        return c.first == range.first && c.last == range.last;
                    });
                    ASSERT_NE(at, cuts_.end()) << "a range never handed out was settled";
                    auto &slot = claims_.at(static_cast<std::size_t>(at - cuts_.begin()));
                    EXPECT_FALSE(slot.has_value()) << "a range settled twice";
                    EXPECT_EQ(settled.used.residues.first, range.first);
                    EXPECT_EQ(settled.used.residues.last, range.last);
                    slot = zeroset::claim_of(settled, opts_, values_);
                }};
    }

    // The claims of every piece, combined in order; nullopt while one is missing.
    std::optional<zeroset::claim> whole() const
    {
        std::vector<zeroset::claim> parts;
        for (const auto &c : claims_) {
            if (!c) {
                return std::nullopt;
            }
            parts.push_back(*c);
        }
        return zeroset::combine(parts);
    }

  private:
    zeroset::options opts_;
    std::size_t values_;
    std::vector<zeroset::residue_range> cuts_;
    std::size_t next_ = 0;
    std::vector<std::optional<zeroset::claim>> claims_;
    mutable std::mutex mutex_;
};

struct handout_case {
    const char *name;
    zeroset::order ranking;
    bool count;
    std::size_t limit;
    bool early;         // an answer among the masks searched first
    std::int64_t times; // every value times this, and a target of 1 when above 1: none reaches it
    std::uint64_t pieces;
    int searches;
    int threads;
};

} // namespace

// Several searches at once, each taking pieces of the residues from one
// handout as it finishes the one before: the pieces' claims combine into the
// whole search's answer, count and sizes counted, whichever search settled
// which piece and whatever the others had found by then.
TEST(Quarters, SearchesTakingPiecesFromOneSourceMakeUpTheWhole)
{
    std::mt19937_64 gen(34);
    const std::vector<std::int64_t> values = random_values(gen, 34, std::int64_t{1} << 14);
    const handout_case cases[] = {
        {"smallest", zeroset::order::smallest, false, 6, false, 1, 40, 3, 2},
        {"smallest, counted", zeroset::order::smallest, true, 6, false, 1, 13, 2, 3},
        {"fewest", zeroset::order::fewest, false, 5, false, 1, 40, 3, 2},
        {"fewest, counted", zeroset::order::fewest, true, 4, false, 1, 7, 4, 1},
        {"answer searched first", zeroset::order::smallest, false, 1, true, 1, 16, 3, 2},
        {"more searches than pieces", zeroset::order::smallest, false, 3, false, 1, 2, 4, 1},
        {"a target that no sum reaches", zeroset::order::smallest, true, 2, false, 3, 9, 2, 2},
    };
    for (const handout_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> v = values;
        for (std::int64_t &x : v) {
            x *= c.times;
        }
        const std::int64_t target = c.early ? v[1] + v[4] + v[6] : c.times > 1 ? 1 : 0;
        zeroset::options opts = quarters(c.limit, c.ranking, c.count, c.threads);
        // A budget of its own: the searches at once then read no system file
        // at once (which the thread checker takes for a race on descriptors).
        opts.memory_budget = std::size_t{1} << 30;
        const zeroset::result whole = zeroset::find(v, target, opts);
        ASSERT_EQ(whole.outcome, c.times > 1 ? zeroset::status::none : zeroset::status::found);
        piece_handout handout(whole.used.residue_bits, c.pieces, opts, v.size());
        std::vector<zeroset::result> results(static_cast<std::size_t>(c.searches));
        {
            std::vector<std::jthread> searches;
            searches.reserve(results.size());
            for (zeroset::result &r : results) {
                searches.emplace_back([&] {
                    zeroset::options o = opts;
                    o.residues = handout.source();
                    r = zeroset::find(v, target, o);
                });
            }
        }
        for (const zeroset::result &r : results) {
            EXPECT_NE(r.outcome, zeroset::status::stopped);
            EXPECT_FALSE(r.proven_residue.has_value()) << "the pieces' claims say what is proven";
        }
        const std::optional<zeroset::claim> combined = handout.whole();
        ASSERT_TRUE(combined.has_value()) << "every piece settled";
        EXPECT_EQ(combined->state, whole.outcome);
        std::vector<std::vector<std::size_t>> expected;
        for (const zeroset::subset &s : whole.subsets) {
            expected.push_back(s.indices);
        }
        EXPECT_EQ(combined->kept, expected);
        EXPECT_EQ(combined->count, whole.count);
        ASSERT_EQ(combined->counted_sizes.has_value(), whole.counted_sizes.has_value());
        if (whole.counted_sizes) {
            EXPECT_EQ(combined->counted_sizes->least, whole.counted_sizes->least);
            EXPECT_EQ(combined->counted_sizes->most, whole.counted_sizes->most);
        }
    }
}

// What a source of residues may not hand out, and the options it does not
// go with: each a refusal that says so, before or as the range comes.
TEST(Quarters, ResidueSourceRefusals)
{
    std::mt19937_64 gen(35);
    const std::vector<std::int64_t> v = random_values(gen, 32, std::int64_t{1} << 40);
    const int bits = zeroset::make_plan(v, 1, quarters(1, zeroset::order::smallest, false, 1)).residue_bits;
    const std::uint64_t residues = std::uint64_t{1} << bits;
    struct refusal {
        const char *name;
        std::vector<zeroset::residue_range> ranges;
        zeroset::engine method;
        zeroset::shard part;
        const char *says;
    };
    const refusal cases[] = {
        {"past the last residue", {{0, 3}, {residues - 2, residues}}, zeroset::engine::quarters, {}, "lies outside"},
        {"the first past the last residue", {{residues, residues + 3}}, zeroset::engine::quarters, {}, "lies outside"},
        {"residue 0 after another", {{8, 9}, {0, 3}}, zeroset::engine::quarters, {}, "must be the first"},
        {"another engine", {{0, 3}}, zeroset::engine::automatic, {}, "quarters engine's"},
        {"with a shard", {{0, 3}}, zeroset::engine::quarters, {1, 2}, "no shard"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t next = 0;
        zeroset::options o = quarters(1, zeroset::order::smallest, false, 2);
        o.method = c.method;
        o.part = c.part;
        o.residues.next = [&]() -> std::optional<zeroset::residue_range> {
            return next < c.ranges.size() ? std::optional(c.ranges[next++]) : std::nullopt;
        };
        try {
            static_cast<void>(zeroset::find(v, 1, o));
            ADD_FAILURE() << "not refused";
        } catch (const zeroset::error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}
