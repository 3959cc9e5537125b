// The ordered search space and the ways of cutting it: shards, resumed
// searches, stop requests, progress.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset_test::brute_force;
using zeroset_test::describe;
using zeroset_test::random_values;

// Tests the search over subsets written as bit masks, taken in ascending order from mask 1, and
// the ways to divide or interrupt it. Results of sharded, resumed and caller-supplied ranges are
// checked against a brute-force reference, and shards or ranges are merged by sorting their hits
// and keeping the smallest. A stopped search hands its proven_below to a later one as resume_from,
// which must then find what was left. The last tests cover callbacks: ranges handed out by the
// caller, exceptions crossing threads, and limits below and above the number of hits.
constexpr std::uint64_t all_ones = ~std::uint64_t{0};

std::vector<std::uint64_t> masks_of(const zeroset::result &r)
{
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &s : r.subsets) {
        // A subset without a mask becomes 0, which is not a mask of the space, so it shows up as a
        // mismatch in the comparison instead of an exception.
        masks.push_back(s.mask.value_or(0));
    }
    return masks;
}

TEST(ShardRange, PartsAreOrderedDisjointAndCoverTheSpace)
{
    struct cut {
        int n;
        std::uint64_t of;
    };
    // The cuts include an empty space (n = 0), more parts than masks (3 values in 64 parts) and
    // one mask per part (64 values in 2^64 - 1 parts).
    for (const cut c : {cut{0, 1}, cut{0, 3}, cut{1, 1}, cut{3, 64}, cut{5, 7}, cut{20, 3}, cut{63, 2}, cut{64, 1},
                        cut{64, 3}, cut{64, 64}, cut{64, all_ones}}) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " of " + std::to_string(c.of));
        // Shifting a 64-bit value by 64 is undefined, so n = 64 needs its own case. For n = 0 this
        // gives 0, a space with no masks.
        const std::uint64_t last = c.n == 64 ? all_ones : (std::uint64_t{1} << c.n) - 1;
        std::uint64_t next = 1;
        std::uint64_t previous_size = all_ones;
        // Every part of a small cut; the first three and the last three of a huge one.
        for (std::uint64_t part = 1;; ++part) {
            // Jumps from part 4 to the third from the end. The expected start is taken from
            // shard_range itself, so continuity is not checked across the gap, only again from
            // there on.
            if (c.of > 64 && part == 4) {
                part = c.of - 2;
                next = zeroset::shard_range(c.n, zeroset::shard{part, c.of}).first;
            }
            const zeroset::mask_range r = zeroset::shard_range(c.n, zeroset::shard{part, c.of});
            ASSERT_EQ(r.first, next) << "part " << part;
            // Does not overflow even for 64 values in one part: 1 to 2^64 - 1 is 2^64 - 1 masks.
            const std::uint64_t size = r.empty() ? 0 : r.last - r.first + 1;
            // Part 1 has no predecessor, and in a huge cut the jump breaks the sequence. For 5
            // values in 7 parts the 31 masks divide into sizes 5, 5, 5, 4, 4, 4, 4.
            if (c.of <= 64 && part > 1) {
                EXPECT_LE(size, previous_size) << "larger parts come first";
                EXPECT_LE(previous_size - size, 1U);
            }
            previous_size = size;
            // An empty part leaves the position where it was, so the empty parts at the end of a
            // cut all start just after the last mask.
            next = r.empty() ? r.first : r.last + 1;
            // The exit is here and not in the loop header because with 2^64 - 1 parts a test of
            // part <= c.of could never turn false; the counter would wrap around.
            if (part == c.of) {
                break;
            }
        }
        // For n = 64 both sides wrap to 0, so the comparison still holds.
        EXPECT_EQ(next, last + 1) << "the parts end at the last mask";
    }
}

TEST(Shards, CombineToTheUnshardedAnswer)
{
    std::mt19937_64 gen(11);
    // With 3 values there are 7 masks, so 57 of the 64 parts are empty and must add nothing to the
    // merge.
    const std::uint64_t counts[] = {1, 2, 3, 7, 64};
    for (const std::size_t n : std::initializer_list<std::size_t>{3, 9, 14, 18}) {
        // The narrow bound makes many subsets share a sum, and the wide one makes hits rare.
        for (const std::int64_t bound : {4, 300, 1 << 30}) {
            const std::vector<std::int64_t> v = random_values(gen, n, bound);
            for (const std::size_t limit : std::initializer_list<std::size_t>{1, 3}) {
                const std::vector<std::uint64_t> expected = brute_force(v, 5, limit);
                for (const std::uint64_t of : counts) {
                    SCOPED_TRACE(describe(v) + " limit " + std::to_string(limit) + " of " + std::to_string(of));
                    std::vector<std::uint64_t> merged;
                    for (std::uint64_t part = 1; part <= of; ++part) {
                        zeroset::options opts;
                        opts.threads = 3;
                        // Each part is asked for the full limit, since the smallest hits overall
                        // may all lie in one part.
                        opts.limit = limit;
                        opts.part = zeroset::shard{part, of};
                        const zeroset::result r = zeroset::find(v, 5, opts);
                        const zeroset::mask_range range = zeroset::shard_range(static_cast<int>(n), opts.part);
                        EXPECT_NE(r.outcome, zeroset::status::stopped);
                        EXPECT_EQ(r.used.range.first, range.first);
                        EXPECT_EQ(r.used.range.last, range.last);
                        for (const std::uint64_t m : masks_of(r)) {
                            EXPECT_GE(m, range.first);
                            EXPECT_LE(m, range.last);
                            merged.push_back(m);
                        }
                    }
                    std::sort(merged.begin(), merged.end());
                    // With 64 parts and limit 3 up to 192 masks may be merged, of which the 3
                    // smallest count. The minimum keeps resize from padding a shorter list with
                    // zeros.
                    merged.resize(std::min(merged.size(), limit));
                    EXPECT_EQ(merged, expected);
                }
            }
        }
    }
}

TEST(Shards, AnEmptyPartIsProvenEmpty)
{
    // Any subset of zeros hits the target 0, so a search that strayed outside its empty part would
    // find something. Three values have 7 masks, which leaves part 64 of 64 empty.
    const std::vector<std::int64_t> v{0, 0, 0};
    zeroset::options opts;
    opts.part = zeroset::shard{64, 64};
    const zeroset::result r = zeroset::find(v, 0, opts);
    EXPECT_TRUE(r.used.range.empty());
    EXPECT_EQ(r.outcome, zeroset::status::none);
    EXPECT_TRUE(r.subsets.empty());
}

TEST(Resume, SearchesOnlyFromTheGivenMask)
{
    std::mt19937_64 gen(5);
    for (const std::size_t n : std::initializer_list<std::size_t>{6, 13, 17}) {
        const std::vector<std::int64_t> v = random_values(gen, n, 6);
        const std::uint64_t last = (std::uint64_t{1} << n) - 1;
        // Covers both ends of the space and the points next to them. 4097 exceeds the 64 that is
        // one past the last mask of 6 values, so it is skipped there.
        for (const std::uint64_t from :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4097}, last / 3, last, last + 1}) {
            if (from > last + 1) {
                continue; // not a point of this space: rejected
            }
            SCOPED_TRACE(describe(v) + " from " + std::to_string(from));
            zeroset::options opts;
            opts.resume_from = from;
            opts.limit = 4;
            opts.method = zeroset::engine::mitm;
            const zeroset::result r = zeroset::find(v, 0, opts);
            EXPECT_EQ(masks_of(r), brute_force(v, 0, 4, from));
            // Resuming from 0 is the same as starting at 1, because the empty subset is not
            // searched.
            EXPECT_EQ(r.used.range.first, std::max<std::uint64_t>(from, 1));
        }
    }
}

// Distinct powers of two, but for one negative value at index 37 that cancels
// exactly the values at 3, 7 and 20: the only zero sum, far into the space.
std::vector<std::int64_t> one_answer_far_in()
{
    std::vector<std::int64_t> v;
    v.reserve(44);
    for (int i = 0; i < 44; ++i) {
        v.push_back(std::int64_t{1} << i);
    }
    // The value is -1048712. Distinct powers of two make a given number in only one way, so no
    // other subset cancels it.
    v[37] = -((std::int64_t{1} << 3) + (std::int64_t{1} << 7) + (std::int64_t{1} << 20));
    return v;
}

constexpr std::uint64_t far_answer =
    (std::uint64_t{1} << 3) | (std::uint64_t{1} << 7) | (std::uint64_t{1} << 20) | (std::uint64_t{1} << 37);

TEST(Stop, EndsEarlyAndTheResumedSearchFinishesTheJob)
{
    const std::vector<std::int64_t> v = one_answer_far_in();
    std::stop_source stop;
    // Counts the callbacks now running. fetch_add returns the count before the call, so anything
    // but 0 means that two overlap.
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::vector<double> fractions;
    zeroset::options opts;
    opts.method = zeroset::engine::mitm;
    opts.threads = 2;
    // A table of a few hundred sums makes the search long: 2^28 high masks
    // before the answer, seconds past the first report on any machine.
    opts.memory_budget = std::size_t{16} << 10;
    opts.stop = stop.get_token();
    opts.progress = [&](double fraction) {
        EXPECT_EQ(inside.fetch_add(1), 0) << "progress reported from two threads at once";
        // This plain vector has no lock; it relies on reports coming one at a time.
        fractions.push_back(fraction);
        ++calls;
        // Asking for the stop inside the first report ends the search at a point that is certainly
        // after its start.
        stop.request_stop();
        inside.fetch_sub(1);
    };
    // Planning must not report progress, or the count of exactly one call checked below would be
    // wrong.
    const zeroset::plan plan = zeroset::make_plan(v, 0, opts);
    // With at most 9 low bits, bit 37 of the answer is at least bit 28 of the high part, which
    // puts 2^28 high masks before it.
    ASSERT_LE(plan.low_bits, 9) << "the premise: the table is small and the search long";

    const zeroset::result stopped = zeroset::find(v, 0, opts);
    ASSERT_EQ(stopped.outcome, zeroset::status::stopped);
    // The report that asks for the stop is also the last; a stopped search adds no closing one.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(fractions.at(0), 0.0);
    EXPECT_LT(fractions.at(0), 1.0);
    EXPECT_TRUE(stopped.subsets.empty());
    EXPECT_GE(stopped.proven_below, 4097U) << "at least the first masks were searched";
    // The answer was not returned, so a higher value would make the resumed search skip it.
    EXPECT_LE(stopped.proven_below, far_answer);

    // Resumed with a larger table, which the resume point does not depend on.
    zeroset::options rest = opts;
    // The old token stays in the stopped state, so keeping it would end the resumed search as
    // well. The callback is dropped too, since it would ask for another stop.
    rest.stop = {};
    rest.progress = {};
    rest.memory_budget = std::size_t{16} << 20;
    // Masks below this point are settled, so the search carries on from here without repeating
    // them.
    rest.resume_from = stopped.proven_below;
    const zeroset::result resumed = zeroset::find(v, 0, rest);
    EXPECT_EQ(resumed.outcome, zeroset::status::found);
    EXPECT_EQ(masks_of(resumed), std::vector<std::uint64_t>{far_answer});
}

TEST(Stop, BeforeTheStartStopsWithNothingProven)
{
    std::vector<std::int64_t> v = one_answer_far_in();
    std::stop_source stop;
    stop.request_stop();
    zeroset::options opts;
    opts.stop = stop.get_token();
    opts.method = zeroset::engine::mitm;
    const zeroset::result r = zeroset::find(v, 0, opts);
    EXPECT_EQ(r.outcome, zeroset::status::stopped);
    EXPECT_TRUE(r.subsets.empty());
    // Nothing was found, so the result must not claim that the answer's mask was already passed.
    EXPECT_LE(r.proven_below, far_answer);

    // Values of a narrow span go to dp, which stops too.
    v.assign(200, 3);
    opts.method = zeroset::engine::dp;
    // Sums of threes never give 1, so a dp that ignored the stop would return none instead of
    // stopped.
    const zeroset::result d = zeroset::find(v, 1, opts);
    EXPECT_EQ(d.outcome, zeroset::status::stopped);
    EXPECT_TRUE(d.subsets.empty());
}

// What the first masks held is kept by a search stopped before its tables
// were built, by either engine: 2^0 .. 2^13 reach 5 only as mask 5.
TEST(Stop, KeepsWhatTheFirstMasksHeld)
{
    // Fourteen values have 16383 masks, so part of the space is still open after the first 4096.
    // Because value i is 2^i, each mask equals its own sum.
    std::vector<std::int64_t> v(14);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = std::int64_t{1} << i;
    }
    std::stop_source stop;
    stop.request_stop();
    for (const zeroset::engine method : {zeroset::engine::mitm, zeroset::engine::dp}) {
        SCOPED_TRACE(zeroset::to_string(method));
        zeroset::options opts;
        opts.stop = stop.get_token();
        opts.method = method;
        // There is only one hit, so a limit of 2 is never reached and the search still has work
        // left when it sees the stop.
        opts.limit = 2;
        const zeroset::result r = zeroset::find(v, 5, opts);
        EXPECT_EQ(r.outcome, zeroset::status::stopped);
        // Masks 1 to 4096 are settled, and the field names the first one that is not.
        EXPECT_EQ(r.proven_below, 4097U);
        EXPECT_EQ(masks_of(r), std::vector<std::uint64_t>{5});
    }
}

TEST(Progress, ReportsTheWholeSpaceWhenDone)
{
    std::mt19937_64 gen(3);
    const std::vector<std::int64_t> v = random_values(gen, 30, std::int64_t{1} << 40);
    std::vector<double> fractions;
    zeroset::options opts;
    opts.method = zeroset::engine::mitm;
    opts.progress = [&](double f) { fractions.push_back(f); };
    const zeroset::result r = zeroset::find(v, 0, opts);
    ASSERT_NE(r.outcome, zeroset::status::stopped);
    ASSERT_FALSE(fractions.empty());
    // Reports may repeat a fraction but must not go back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);
    // At most ten reports a second, and the final one.
    EXPECT_LE(static_cast<double>(fractions.size()), r.seconds * 10 + 2);
}

} // namespace

namespace {

TEST(RangeSource, SearchesTheRangesItIsGivenWithOneTable)
{
    std::mt19937_64 gen(9);
    for (const std::size_t limit : std::initializer_list<std::size_t>{1, 3}) {
        const std::vector<std::int64_t> v = random_values(gen, 18, 40);
        const std::vector<std::uint64_t> expected = brute_force(v, 7, limit);
        // The test expects the status found, so an input without hits would make it meaningless.
        ASSERT_FALSE(expected.empty());
        // Ranges of 2^14 masks, handed out highest first, as another process might.
        std::vector<zeroset::mask_range> left;
        // The starts are 1, 16385 and so on up to 245761, sixteen ranges in all. The last would
        // end at 262144, one past the space, and is clipped to 262143.
        for (std::uint64_t first = 1; first < (1U << 18); first += 1U << 14) {
            left.push_back(zeroset::mask_range{first, std::min<std::uint64_t>(first + (1U << 14) - 1, (1U << 18) - 1)});
        }
        std::vector<zeroset::mask_range> settled;
        std::vector<std::uint64_t> reported;
        zeroset::options opts;
        opts.limit = limit;
        opts.threads = 4;
        opts.progress = [](double) { ADD_FAILURE() << "progress reported for ranges the caller hands out"; };
        // Changes the shared list without a lock although four threads search, so it relies on
        // calls to it never overlapping. An empty optional tells find that no ranges are left.
        opts.ranges.next = [&]() -> std::optional<zeroset::mask_range> {
            if (left.empty()) {
                return std::nullopt;
            }
            // Taking from the back gives the highest range first, so hits found early cannot be
            // final: smaller masks may still come from a later range.
            const zeroset::mask_range r = left.back();
            left.pop_back();
            return r;
        };
        // Receives each range with the hits found in it, which must lie inside that range.
        opts.ranges.done = [&](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) {
            settled.push_back(r);
            for (const std::uint64_t m : found) {
                EXPECT_GE(m, r.first);
                EXPECT_LE(m, r.last);
                reported.push_back(m);
            }
        };
        const zeroset::result r = zeroset::find(v, 7, opts);
        EXPECT_EQ(r.outcome, zeroset::status::found);
        EXPECT_EQ(masks_of(r), expected);
        EXPECT_EQ(settled.size(), 16U) << "every range is settled once";
        std::sort(reported.begin(), reported.end());
        // The ranges together may report more hits than the limit, so just the smallest are
        // compared.
        reported.resize(std::min(reported.size(), limit));
        EXPECT_EQ(reported, expected);
    }
}

} // namespace

namespace {

// A callback that throws, on whichever thread calls it, or a range outside
// the space: find joins every thread and hands the caller the exception.
struct callback_failure {
    const char *name;
    // Sets up opts for 18 values; `calls` counts the callback's calls.
    std::function<void(zeroset::options &, std::atomic<int> &calls)> set;
    // Tells the test which of its two handlers the exception must reach.
    bool library_error; // zeroset::error rather than the callback's own
};

void PrintTo(const callback_failure &c, std::ostream *os)
{
    *os << c.name;
}

class CallbackFailure : public testing::TestWithParam<callback_failure> {};

// Ranges of 2^10 masks, in order, from a shared counter.
std::function<std::optional<zeroset::mask_range>()> ranges_of_1024(std::atomic<int> &calls, int throw_at)
{
    // The counter is captured by reference and must outlive the search, while throw_at is copied
    // because the parameter is gone once this function returns.
    return [&calls, throw_at]() -> std::optional<zeroset::mask_range> {
        // The atomic increment gives each call its own number, even when calls overlap.
        const int k = calls++;
        // Numbers start at 0 and go up, so a throw_at of -1 means never.
        if (k == throw_at) {
            throw std::runtime_error("the ledger is gone");
        }
        const std::uint64_t first = 1 + (static_cast<std::uint64_t>(k) << 10);
        if (first >= (std::uint64_t{1} << 18)) {
            return std::nullopt;
        }
        // Call 0 gives 1 to 1024. Call 255 starts at 261121 and is clipped to 262143, and call 256
        // ends the supply.
        return zeroset::mask_range{first, std::min(first + 1023, (std::uint64_t{1} << 18) - 1)};
    };
}

TEST_P(CallbackFailure, ReachesTheCallerOfFind)
{
    std::mt19937_64 gen(4);
    // Wide values: no answer, so the whole space is searched.
    const std::vector<std::int64_t> v = random_values(gen, 18, std::int64_t{1} << 50);
    std::atomic<int> calls{0};
    zeroset::options opts;
    opts.method = zeroset::engine::mitm;
    opts.threads = 4;
    // Runs after the engine and thread count are set, so a case can build on them or override
    // them.
    GetParam().set(opts, calls);
    try {
        static_cast<void>(zeroset::find(v, 1, opts));
        ADD_FAILURE() << "find returned";
    } catch (const zeroset::error &e) {
        // This handler comes first so that a library error that is also a std::runtime_error would
        // still land here.
        EXPECT_TRUE(GetParam().library_error) << e.what();
        EXPECT_EQ(e.kind(), zeroset::error_kind::invalid_options);
        // 262143 is 2^18 - 1, the last mask of 18 values.
        EXPECT_NE(std::string(e.what()).find("outside the masks 1 .. 262143"), std::string::npos) << e.what();
    } catch (const std::runtime_error &e) {
        EXPECT_FALSE(GetParam().library_error) << e.what();
        // The text must survive the passage from the throwing thread to the caller.
        EXPECT_STREQ(e.what(), "the ledger is gone");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallbackFailure,
    testing::Values(
        // The first range goes to the calling thread; later ones to the workers.
        callback_failure{
            "next_on_a_worker",
            [](zeroset::options &o, std::atomic<int> &calls) { o.ranges.next = ranges_of_1024(calls, 40); }, false},
        callback_failure{"done_on_a_worker",
                         [](zeroset::options &o, std::atomic<int> &calls) {
                             // With -1 the source itself never throws, so the exception can only
                             // come from done.
                             o.ranges.next = ranges_of_1024(calls, -1);
                             o.ranges.done = [&calls](const zeroset::mask_range &, const std::vector<std::uint64_t> &) {
                                 // The counter is raised by the range source, not by done, so this
                                 // waits until more than 30 ranges have been requested.
                                 if (calls.load() > 30) {
                                     throw std::runtime_error("the ledger is gone");
                                 }
                             };
                         },
                         false},
        callback_failure{"progress",
                         [](zeroset::options &o, std::atomic<int> &) {
                             o.memory_budget = std::size_t{1} << 16; // a small table: a long search
                             o.progress = [](double) { throw std::runtime_error("the ledger is gone"); };
                         },
                         false},
        callback_failure{"range_past_the_space",
                         [](zeroset::options &o, std::atomic<int> &calls) {
                             o.ranges.next = [&calls]() -> std::optional<zeroset::mask_range> {
                                 // The first range is valid, so the bad one arrives when the
                                 // search is already under way. It ends at 2^18, one past the last
                                 // mask.
                                 if (calls++ == 0) {
                                     return zeroset::mask_range{1, 4096};
                                 }
                                 return zeroset::mask_range{std::uint64_t{1} << 17, std::uint64_t{1} << 18};
                             };
                         },
                         true},
        callback_failure{"range_from_mask_zero",
                         [](zeroset::options &o, std::atomic<int> &) {
                             o.ranges.next = []() -> std::optional<zeroset::mask_range> {
                                 // Mask 0 is the empty subset and lies outside the space, so this
                                 // is refused although its upper end is valid.
                                 return zeroset::mask_range{0, 5};
                             };
                         },
                         true}),
    [](const testing::TestParamInfo<callback_failure> &info) { return std::string(info.param.name); });

// Many hits from several threads, and a limit far above them: the K smallest,
// in order, for every K.
TEST(Limit, TheKSmallestOfManyHits)
{
    // A hit takes any of the fifteen zeros and either both or neither of 5 and -5, which makes
    // 65535 hits. Masks 1 to 32767 all hit, and the next hit is 98304.
    const std::vector<std::int64_t> v{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, -5};
    // A limit of 4095 is filled by the first masks alone, while 40000 has to continue past the gap
    // in the hits.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{4095}, std::size_t{40000}, zeroset::max_limit}) {
        zeroset::options opts;
        opts.method = zeroset::engine::mitm;
        opts.threads = 4;
        opts.limit = limit;
        const zeroset::result r = zeroset::find(v, 0, opts);
        EXPECT_EQ(r.outcome, zeroset::status::found);
        EXPECT_EQ(masks_of(r), brute_force(v, 0, limit)) << "limit " << limit;
    }
}

} // namespace
