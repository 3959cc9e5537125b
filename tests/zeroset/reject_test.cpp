// What the library refuses, and how it says so; and what it plans.
#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks what the library refuses, how it handles sums near the 64-bit limits, and what it plans.
// The refusal table pairs an input with a setter that changes default options and with the error
// expected; one parameterized body runs each row through make_plan and then find, so both entry
// points must refuse alike. The other tests stand alone: they call find with extreme values, turn
// engine names to text and back, or read the fields of a plan. Random inputs come from fixed
// seeds.
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// n values of this size, every other one negative.
std::vector<std::int64_t> alternating(std::size_t n, std::int64_t size)
{
    std::vector<std::int64_t> v(n, size);
    for (std::size_t i = 1; i < n; i += 2) {
        // The index is subtracted too, so the negatives differ while the positives are all equal:
        // n = 4 and size = 10 give 10, -11, 10, -13. With 100 values of 2^40 each sign adds up to
        // less than 2^46, so the table row that uses them is not refused for overflow.
        v[i] = -size - static_cast<std::int64_t>(i);
    }
    return v;
}

// Rows fill this by position, so the order of the fields matters. A row that stops after the
// message part expects invalid_options and an error that names no value.
struct rejection {
    const char *name;
    std::vector<std::int64_t> values;
    std::int64_t target;
    std::function<void(zeroset::options &)> set;
    const char *says; // a part of the message
    zeroset::error_kind kind = zeroset::error_kind::invalid_options;
    std::optional<std::size_t> value{}; // the value it names
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// rejection; a failure then shows the row's name instead of raw bytes.
void PrintTo(const rejection &r, std::ostream *os)
{
    *os << r.name;
}

class Rejects : public testing::TestWithParam<rejection> {};

TEST_P(Rejects, BeforeSearchingWithAMessageThatSaysWhy)
{
    const rejection &r = GetParam();
    zeroset::options opts;
    // The setter starts from default options, so a row states just the fields that cause its
    // refusal.
    r.set(opts);
    for (const bool plan_only : {true, false}) {
        try {
            if (plan_only) {
                static_cast<void>(zeroset::make_plan(r.values, r.target, opts));
            } else {
                static_cast<void>(zeroset::find(r.values, r.target, opts));
            }
            // Reached only when nothing was thrown. The failure is not fatal, so the loop still
            // goes on to try find after make_plan.
            ADD_FAILURE() << "accepted";
        } catch (const zeroset::error &e) {
            // A substring match leaves the rest of the wording free to change without touching the
            // table.
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
            EXPECT_EQ(e.kind(), r.kind) << e.what();
            EXPECT_EQ(e.value(), r.value) << e.what();
            if (r.value) {
                // With value 3 the whole text has to be "value 3: " followed by the reason.
                EXPECT_EQ(e.what(), "value " + std::to_string(*r.value) + ": " + e.reason());
            }
        }
    }
}

// Where a bound exists, rows sit close past it. Three values have the masks 1 to 7, and resuming
// at 8 counts as a finished search, so 9 is the first resume point refused. The generator at the
// end turns row names into test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Rejects,
    testing::Values(
        rejection{"negative_threads", {1, -1}, 0, [](zeroset::options &o) { o.threads = -1; }, "threads"},
        rejection{"threads_past_the_bound",
                  {1, -1},
                  0,
                  [](zeroset::options &o) { o.threads = zeroset::max_threads + 1; },
                  "1024"},
        rejection{"limit_zero", {1, -1}, 0, [](zeroset::options &o) { o.limit = 0; }, "limit"},
        rejection{
            "limit_past_the_bound", {1, -1}, 0, [](zeroset::options &o) { o.limit = zeroset::max_limit + 1; }, "limit"},
        rejection{"resume_past_the_space",
                  {1, -1, 2},
                  0,
                  [](zeroset::options &o) { o.resume_from = 9; },
                  "past the end of the space"},
        rejection{"resume_past_a_shard",
                  {1, -1, 2, 5},
                  0,
                  [](zeroset::options &o) {
                      // Four values have 15 masks, so part 1 of 3 holds masks 1 to 5. Resuming at
                      // 7 is inside the whole space but beyond even the point just after this
                      // part.
                      o.part = {1, 3};
                      o.resume_from = 7;
                  },
                  "past the end of the shard"},
        rejection{"shard_part_zero",
                  {1, -1},
                  0,
                  [](zeroset::options &o) {
                      // Parts are numbered from 1, so 0 lies just below the range and 4 of 3, in
                      // the next row, just above it.
                      o.part = {0, 3};
                  },
                  "shard 0 of 3"},
        rejection{"shard_past_the_end",
                  {1, -1},
                  0,
                  [](zeroset::options &o) {
                      o.part = {4, 3};
                  },
                  "shard 4 of 3"},
        rejection{"shard_of_zero",
                  {1, -1},
                  0,
                  [](zeroset::options &o) {
                      o.part = {1, 0};
                  },
                  "shard 1 of 0"},
        rejection{"mitm_past_64_values", std::vector<std::int64_t>(65, 1), 0,
                  [](zeroset::options &o) { o.method = zeroset::engine::mitm; }, "at most 64"},
        rejection{"dp_with_a_shard",
                  {1, -1},
                  0,
                  [](zeroset::options &o) {
                      // Either setting is accepted alone; it is the pair that is refused.
                      o.method = zeroset::engine::dp;
                      o.part = {1, 2};
                  },
                  "no shard"},
        rejection{"resume_past_64_values", std::vector<std::int64_t>(65, 1), 0,
                  [](zeroset::options &o) { o.resume_from = 5; }, "at most 64"},
        rejection{"shard_past_64_values", std::vector<std::int64_t>(65, 1), 0,
                  [](zeroset::options &o) {
                      // A shard is a range of 64-bit masks, and 65 values need one bit more than
                      // such a mask has.
                      o.part = {1, 2};
                  },
                  "at most 64"},
        rejection{"budget_too_small_for_any_plan",
                  {1, 2, 3},
                  0,
                  [](zeroset::options &o) { o.memory_budget = 1; },
                  "memory budget",
                  zeroset::error_kind::no_plan},
        rejection{"dp_beyond_the_budget",
                  {1 << 30, 1 << 29, -(1 << 28) + 1},
                  0,
                  [](zeroset::options &o) {
                      // The sums run from -268435455 to 1610612736, far more than 4096 bytes can
                      // cover even at one bit each. The engine is named so that the planner cannot
                      // turn to another one.
                      o.method = zeroset::engine::dp;
                      o.memory_budget = 4096;
                  },
                  "raise the memory budget",
                  zeroset::error_kind::no_plan},
        rejection{"dp_for_sums_spread_past_64_bits",
                  {max64, min64, max64},
                  -1,
                  [](zeroset::options &o) { o.method = zeroset::engine::dp; },
                  "more than 2^64 bytes",
                  zeroset::error_kind::no_plan},
        rejection{"too_many_wide_values", alternating(100, std::int64_t{1} << 40), 0,
                  [](zeroset::options &o) { o.memory_budget = std::size_t{1} << 30; }, "too many for mitm",
                  zeroset::error_kind::no_plan}),
    [](const testing::TestParamInfo<rejection> &info) { return std::string(info.param.name); });

TEST(Limits, TheLargestSumThatFitsIsTaken)
{
    // The positives add up to 2^63 - 2, and the magnitudes of all three to exactly max64. No
    // subset gives 0, since -1 would need a 1 to cancel it.
    const std::vector<std::int64_t> v{std::int64_t{1} << 62, (std::int64_t{1} << 62) - 2, -1};
    const zeroset::result r = zeroset::find(v, 0);
    EXPECT_EQ(r.outcome, zeroset::status::none);
    // One value at the limit, with target 0: nothing else may be added.
    const zeroset::result t = zeroset::find(std::vector<std::int64_t>{max64}, 0);
    EXPECT_EQ(t.outcome, zeroset::status::none);
    // The positive and the negative values each at their limit: every
    // subset sum still fits, and the two cancel exactly.
    const zeroset::result both = zeroset::find(std::vector<std::int64_t>{max64 - 5, 5, 1 - max64, -1}, 0);
    // Fatal on failure, because the next line reads the first subset and there would be none.
    ASSERT_EQ(both.outcome, zeroset::status::found);
    // The two large values leave -4, adding 5 gives 1, and -1 brings it to 0, so all four bits are
    // needed.
    EXPECT_EQ(both.subsets[0].mask, 0b1111U);
    // Running sums stepped across a large positive and a large negative value
    // of the same half: each step's terms exceed 64 bits, its result not.
    std::vector<std::int64_t> ones(20, 1);
    // Indexes 13 and 15 both fall in the upper ten when twenty values are split evenly. The ones
    // are all positive and too small to balance either large value alone, so the pair is the only
    // answer.
    ones[13] = max64 - 100;
    ones[15] = 100 - max64;
    for (const int threads : {1, 2}) {
        zeroset::options opts;
        opts.method = zeroset::engine::mitm;
        opts.threads = threads;
        const zeroset::result far = zeroset::find(ones, 0, opts);
        ASSERT_EQ(far.outcome, zeroset::status::found);
        EXPECT_EQ(far.subsets[0].mask, (std::uint64_t{1} << 13) | (std::uint64_t{1} << 15));
    }
    // A resume point one past the last mask is a finished search.
    zeroset::options done;
    // Four values have masks 1 to 15. Mask 3 (1 and -1) is a hit, so the result none also shows
    // that nothing before the resume point is searched.
    done.resume_from = 16;
    EXPECT_EQ(zeroset::find(std::vector<std::int64_t>{1, -1, 2, 3}, 0, done).outcome, zeroset::status::none);
}

TEST(Names, RoundTrip)
{
    for (const zeroset::engine e : {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::dp}) {
        EXPECT_EQ(zeroset::engine_from_string(zeroset::to_string(e)), e);
    }
    // An unknown name gives an empty optional rather than an exception.
    EXPECT_FALSE(zeroset::engine_from_string("fast").has_value());
    EXPECT_STREQ(zeroset::to_string(zeroset::status::stopped), "stopped");
}

std::vector<std::int64_t> wide(std::size_t n)
{
    // Seeding with n repeats the values on each run with the same standard library; how the
    // distribution maps the generator's output is left to the implementation.
    std::mt19937_64 gen(n);
    // Even 48 values of this size add up to less than 2^61, so no sum comes near overflow.
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 55), std::int64_t{1} << 55);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    return v;
}

TEST(Plan, MitmSplitsWithinTheBudget)
{
    const std::vector<std::int64_t> v = wide(48);
    int previous_low = -1;
    // The budgets must rise, since each pass compares its table with the one before; the starting
    // -1 lets the first pass succeed.
    for (const std::size_t budget :
         {std::size_t{1} << 16, std::size_t{1} << 20, std::size_t{1} << 26, std::size_t{1} << 34}) {
        zeroset::options opts;
        opts.method = zeroset::engine::mitm; // with room, auto takes the quarters
        opts.memory_budget = budget;
        opts.threads = 4;
        const zeroset::plan p = zeroset::make_plan(v, 0, opts);
        EXPECT_EQ(p.method, zeroset::engine::mitm);
        EXPECT_EQ(p.threads, 4);
        // Each value belongs to exactly one side of the split.
        EXPECT_EQ(p.low_bits + p.high_bits, 48);
        EXPECT_LE(p.table_bytes, budget);
        EXPECT_GE(p.low_bits, previous_low) << "a larger budget never gives a smaller table";
        EXPECT_GT(p.work, 0);
        EXPECT_GT(p.estimated_seconds, 0);
        previous_low = p.low_bits;
    }
    EXPECT_EQ(previous_low, 24) << "with room to spare the halves are even";
}

TEST(Plan, NarrowValuesGoToDpAndManyOfThemToo)
{
    std::mt19937_64 gen(1);
    std::uniform_int_distribution<std::int64_t> value(-10000, 10000);
    std::vector<std::int64_t> v(1000);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    // A thousand values are beyond the 64 that mitm accepts, which leaves dp.
    const zeroset::plan p = zeroset::make_plan(v, 0);
    EXPECT_EQ(p.method, zeroset::engine::dp);
    EXPECT_GT(p.table_bytes, 0U);
    // A loose floor: a thousand values averaging about 5000 in size spread their sums over some
    // five million.
    EXPECT_GT(p.dp_span, 10000U);

    // Twenty narrow values: both engines fit; the cheaper one is chosen.
    v.resize(20);
    const zeroset::plan small = zeroset::make_plan(v, 0);
    zeroset::options other;
    // Forces the engine that was not chosen, so the two estimates can be compared for the same
    // values; a tie is allowed.
    other.method = small.method == zeroset::engine::dp ? zeroset::engine::mitm : zeroset::engine::dp;
    EXPECT_LE(small.estimated_seconds, zeroset::make_plan(v, 0, other).estimated_seconds);
}

} // namespace
