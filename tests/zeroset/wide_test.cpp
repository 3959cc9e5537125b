// Values near the 64-bit limits, whose sums pass 64 bits: every engine gives
// what whole-number arithmetic gives, against a brute force in 128 bits. A
// match of sums modulo 2^64 that is no true one must never be an answer.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using zeroset_test::brute_force;
using zeroset_test::describe;
using zeroset_test::exact_sum;

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t half = std::int64_t{1} << 62;

// The masks of a result, after checking that each subset adds up to the
// target in whole numbers.
std::vector<std::uint64_t> masks_of(const zeroset::result &r, const std::vector<std::int64_t> &v, std::int64_t target)
{
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &s : r.subsets) {
        exact_sum sum = 0;
        std::uint64_t mask = 0;
        for (const std::size_t i : s.indices) {
            sum += v.at(i);
            mask |= std::uint64_t{1} << i;
        }
        EXPECT_TRUE(sum == target) << "a subset that only adds up modulo 2^64";
        EXPECT_EQ(s.mask, mask);
        EXPECT_EQ(s.sum, target);
        masks.push_back(mask);
    }
    return masks;
}

// The first `limit` of `all` (increasing masks) in the fewest order, of at
// most max_size values (0: any).
std::vector<std::uint64_t> fewest_of(std::vector<std::uint64_t> all, std::size_t limit, std::size_t max_size = 0)
{
    std::erase_if(
        all, [&](std::uint64_t m) { return max_size != 0 && static_cast<std::size_t>(std::popcount(m)) > max_size; });
    std::stable_sort(all.begin(), all.end(),
                     [](std::uint64_t a, std::uint64_t b) { return std::popcount(a) < std::popcount(b); });
    all.resize(std::min(all.size(), limit));
    return all;
}

// Whether some subset of v matches target modulo 2^64 without adding up to it.
bool wraps_onto(const std::vector<std::int64_t> &v, std::int64_t target)
{
    for (std::uint64_t m = 1; m < std::uint64_t{1} << v.size(); ++m) {
        exact_sum s = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            s += ((m >> i) & 1U) != 0 ? v[i] : 0;
        }
        if (s != target && static_cast<std::uint64_t>(s) == static_cast<std::uint64_t>(target)) {
            return true;
        }
    }
    return false;
}

zeroset::options with(zeroset::engine method, int threads, std::size_t limit = 1)
{
    zeroset::options opts;
    opts.method = method;
    opts.threads = threads;
    opts.limit = limit;
    opts.memory_budget = std::size_t{256} << 20;
    return opts;
}

// Inputs that the library once refused because their sums pass 64 bits, and
// a few more: every answer, worked out by hand.
struct known {
    const char *name;
    std::vector<std::int64_t> values;
    std::int64_t target;
    std::vector<std::uint64_t> answers; // increasing
};

void PrintTo(const known &k, std::ostream *os)
{
    *os << k.name;
}

class KnownAnswers : public testing::TestWithParam<known> {};

TEST_P(KnownAnswers, FromEveryEngineInEveryOrder)
{
    const known &k = GetParam();
    ASSERT_EQ(brute_force(k.values, k.target, ~std::size_t{0}), k.answers) << "the brute force itself";
    for (const int threads : {1, 3}) {
        for (const zeroset::engine method :
             {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::dp, zeroset::engine::ksum}) {
            SCOPED_TRACE(std::string(zeroset::to_string(method)) + " threads " + std::to_string(threads));
            zeroset::options opts = with(method, threads, 8);
            if (method == zeroset::engine::dp) {
                try {
                    static_cast<void>(zeroset::make_plan(k.values, k.target, opts));
                } catch (const zeroset::error &e) {
                    // Sums spread over more than 2^60 in a row: no table holds them.
                    EXPECT_EQ(e.kind(), zeroset::error_kind::no_plan) << e.what();
                    continue;
                }
            }
            if (method != zeroset::engine::ksum) {
                const zeroset::result r = zeroset::find(k.values, k.target, opts);
                EXPECT_EQ(masks_of(r, k.values, k.target), k.answers);
                EXPECT_EQ(r.outcome, k.answers.empty() ? zeroset::status::none : zeroset::status::found);
            }
            opts.ranking = zeroset::order::fewest;
            const zeroset::result f = zeroset::find(k.values, k.target, opts);
            EXPECT_EQ(masks_of(f, k.values, k.target), fewest_of(k.answers, 8));
            // The count of the fewest order is of the answer's size only;
            // dp, which keeps no sizes apart, counts in the smallest order.
            opts.count = true;
            const int fewest = k.answers.empty() ? 0 : std::popcount(fewest_of(k.answers, 1)[0]);
            auto expected = static_cast<std::uint64_t>(std::count_if(
                k.answers.begin(), k.answers.end(), [&](std::uint64_t m) { return std::popcount(m) == fewest; }));
            if (method == zeroset::engine::dp) {
                opts.ranking = zeroset::order::smallest;
                expected = k.answers.size();
            }
            EXPECT_EQ(zeroset::find(k.values, k.target, opts).count, std::optional<std::uint64_t>(expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownAnswers,
    testing::Values(
        // max64 + 1 is min64 modulo 2^64.
        known{"sum_beyond_64_bits", {max64, 1}, min64, {}},
        known{"sum_beyond_64_bits_at_a_target_within", {max64, 1}, max64, {0b01}},
        known{"two_halves_too_many", {half, -5, half}, max64 - 4, {0b111}},
        known{"two_halves_wrap_onto_the_minimum", {half, -5, half}, min64, {}},
        known{"negatives_past_the_minimum", {-half, 7, -half - 1}, min64 + 6, {0b111}},
        known{"negatives_wrap_onto_the_maximum", {-half, 7, -half - 1}, max64, {}},
        known{"the_64_bit_minimum_against_a_target", {min64}, 0, {}},
        known{"the_64_bit_minimum_as_the_target", {min64}, min64, {0b1}},
        known{"target_minus_the_negatives", {-1, -2}, max64 - 2, {}},
        known{"target_minus_the_positives", {3, 4}, min64 + 5, {}},
        // 2 * max64 is -2 and 2 * min64 is 0 modulo 2^64.
        known{"two_maxima_wrap_onto_the_sum_of_all_four", {max64, min64, max64, min64}, -2, {0b1111}},
        known{"two_minima_wrap_onto_zero", {max64, min64, max64, min64}, 0, {}},
        known{"each_maximum_with_each_minimum", {max64, min64, max64, min64}, -1, {0b0011, 0b0110, 0b1001, 0b1100}},
        // Partial sums leave 64 bits on the way to an answer that does not.
        known{"partial_sums_past_64_bits", {max64, max64, min64, 1}, max64, {0b0001, 0b0010, 0b1111}}),
    [](const testing::TestParamInfo<known> &info) { return std::string(info.param.name); });

// n values near the limits: the extremes, values a little inside them,
// halves of the range, and small ones to complete sums.
std::vector<std::int64_t> near_limits(std::mt19937_64 &gen, std::size_t n)
{
    std::uniform_int_distribution<int> kind(0, 7);
    std::uniform_int_distribution<std::int64_t> small(-4, 4);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        switch (kind(gen)) {
        case 0:
            x = max64;
            break;
        case 1:
            x = min64;
            break;
        case 2:
            x = max64 - (small(gen) + 4);
            break;
        case 3:
            x = min64 + (small(gen) + 4);
            break;
        case 4:
            x = half + small(gen);
            break;
        case 5:
            x = -half + small(gen);
            break;
        default:
            x = small(gen);
        }
    }
    return v;
}

// Targets for v: the extremes, zero, the exact sum of a subset where it fits,
// and the sum modulo 2^64 of one where it does not.
std::vector<std::int64_t> targets_for(std::mt19937_64 &gen, const std::vector<std::int64_t> &v)
{
    std::vector<std::int64_t> targets{0, -1, max64, min64};
    std::uniform_int_distribution<std::uint64_t> mask(1, (std::uint64_t{1} << v.size()) - 1);
    bool within = false;
    bool beyond = false;
    for (int tries = 0; tries < 200 && !(within && beyond); ++tries) {
        const std::uint64_t m = mask(gen);
        exact_sum s = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            s += ((m >> i) & 1U) != 0 ? v[i] : 0;
        }
        const bool fits = s >= min64 && s <= max64;
        if (fits ? !within : !beyond) {
            targets.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(s)));
            (fits ? within : beyond) = true;
        }
    }
    return targets;
}

TEST(SumsPast64Bits, EveryEngineOrderLimitAndCountAsTheBruteForce)
{
    std::mt19937_64 gen(63);
    int round = 0;
    int false_matches = 0;
    // 9 values are scanned directly; past 12 the tables take over.
    for (const std::size_t n : {std::size_t{3}, std::size_t{9}, std::size_t{13}, std::size_t{16}}) {
        for (int draw = 0; draw < 3; ++draw) {
            const std::vector<std::int64_t> v = near_limits(gen, n);
            for (const std::int64_t target : targets_for(gen, v)) {
                const std::vector<std::uint64_t> all = brute_force(v, target, ~std::size_t{0});
                false_matches += wraps_onto(v, target) ? 1 : 0;
                for (const std::size_t limit : {std::size_t{1}, std::size_t{5}}) {
                    const int threads = 1 + round++ % 3;
                    SCOPED_TRACE(describe(v) + " target " + std::to_string(target) + " limit " + std::to_string(limit) +
                                 " threads " + std::to_string(threads));
                    const std::vector<std::uint64_t> smallest(
                        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
                    for (const zeroset::engine method :
                         {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::quarters}) {
                        if (method == zeroset::engine::quarters && n < 8) {
                            continue; // it takes 8 values or more
                        }
                        const zeroset::result r = zeroset::find(v, target, with(method, threads, limit));
                        EXPECT_EQ(masks_of(r, v, target), smallest) << zeroset::to_string(method);
                        EXPECT_EQ(r.outcome, all.empty() ? zeroset::status::none : zeroset::status::found);
                    }
                    for (const zeroset::engine method :
                         {zeroset::engine::mitm, zeroset::engine::ksum, zeroset::engine::quarters}) {
                        for (const std::size_t max_size : {std::size_t{0}, std::size_t{2}}) {
                            if ((method == zeroset::engine::mitm && max_size != 0) ||
                                (method == zeroset::engine::quarters && n < 8)) {
                                continue;
                            }
                            zeroset::options opts = with(method, threads, limit);
                            opts.ranking = zeroset::order::fewest;
                            opts.max_size = max_size;
                            const zeroset::result r = zeroset::find(v, target, opts);
                            EXPECT_EQ(masks_of(r, v, target), fewest_of(all, limit, max_size))
                                << zeroset::to_string(method) << " max " << max_size;
                        }
                    }
                    for (const zeroset::engine method : {zeroset::engine::mitm, zeroset::engine::quarters}) {
                        if (method == zeroset::engine::quarters && n < 8) {
                            continue;
                        }
                        zeroset::options counted = with(method, threads, limit);
                        counted.count = true;
                        const zeroset::result c = zeroset::find(v, target, counted);
                        EXPECT_EQ(c.count, std::optional<std::uint64_t>(all.size())) << zeroset::to_string(method);
                        EXPECT_EQ(masks_of(c, v, target), smallest) << zeroset::to_string(method);
                    }
                }
            }
        }
    }
    EXPECT_GT(false_matches, 10) << "the inputs must hold sums that match only modulo 2^64";
}

// A shard and a resumed search of wide values meet where the whole search
// would: the smallest answer of the two halves is the whole one's.
TEST(SumsPast64Bits, ShardsAndResumedSearchesAgree)
{
    std::mt19937_64 gen(64);
    const std::vector<std::int64_t> v = near_limits(gen, 15);
    for (const std::int64_t target : targets_for(gen, v)) {
        SCOPED_TRACE(describe(v) + " target " + std::to_string(target));
        const std::vector<std::uint64_t> all = brute_force(v, target, ~std::size_t{0});
        std::vector<std::uint64_t> joined;
        for (const std::uint64_t part : {1U, 2U}) {
            zeroset::options opts = with(zeroset::engine::mitm, 2, std::size_t{1} << 15);
            opts.part = {part, 2};
            const zeroset::result r = zeroset::find(v, target, opts);
            const std::vector<std::uint64_t> masks = masks_of(r, v, target);
            joined.insert(joined.end(), masks.begin(), masks.end());
        }
        EXPECT_EQ(joined, all);
        zeroset::options resumed = with(zeroset::engine::mitm, 2, std::size_t{1} << 15);
        resumed.resume_from = std::uint64_t{1} << 13;
        std::vector<std::uint64_t> later = all;
        std::erase_if(later, [](std::uint64_t m) { return m < std::uint64_t{1} << 13; });
        EXPECT_EQ(masks_of(zeroset::find(v, target, resumed), v, target), later);
    }
}

} // namespace
