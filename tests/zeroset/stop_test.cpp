// Stops honoured promptly on inputs whose every step is long: sums that
// crowd into one residue, one bucket or one run of equal sums modulo 2^64.
// Each search would run for hours; it is stopped once it is under way, and
// must return within seconds of the stop, claiming only what it searched.
#include "brute.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The inverse of the multiplier that spreads sums into buckets (the golden
// ratio's), modulo 2^64: c * x is spread to c itself.
constexpr std::uint64_t spread_inverse()
{
    const std::uint64_t a = 0x9E37'79B9'7F4A'7C15ULL;
    std::uint64_t x = a; // Newton's iteration doubles the bits right each step
    for (int i = 0; i < 6; ++i) {
        x *= 2 - a * x;
    }
    return x;
}
static_assert(spread_inverse() * 0x9E37'79B9'7F4A'7C15ULL == 1);

struct stop_case {
    std::string name;
    std::vector<std::int64_t> values;
    std::int64_t target;
    zeroset::options opts;
    bool endless; // cannot end on any machine: the result must say stopped
    // Its first progress report comes once its tables are built and its
    // longest steps begin; else it reports nothing while they last, and is
    // stopped once its tables are built on an unhurried machine.
    bool reports = false;
    std::chrono::milliseconds under_way{200};
};

std::vector<stop_case> stop_cases()
{
    std::vector<stop_case> cases;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // A last value 1, which no match takes, so that the values share no
    // factor: divided by one, they would no longer wrap.
    const auto and_one = [](std::vector<std::int64_t> v) {
        v.push_back(1);
        return v;
    };
    {
        // Every even subset adds up to 0 modulo 2^64, and none in whole
        // numbers: each lookup confirms half a table, one at a time.
        stop_case c{"mitm, every match wrapped", and_one(std::vector<std::int64_t>(44, lowest)), 0, {}, true};
        c.opts.method = zeroset::engine::mitm;
        c.opts.memory_budget = std::size_t{32} << 20;
        cases.push_back(c);
        c.name = "mitm, every match wrapped, fewest and counted";
        c.opts.ranking = zeroset::order::fewest;
        c.opts.count = true;
        c.opts.memory_budget = std::size_t{8} << 20; // a smaller table: it is sorted
        cases.push_back(c);
    }
    {
        // As the meet in the middle's case, with values that only nearly
        // reach the limits.
        std::vector<std::int64_t> v(37, std::numeric_limits<std::int64_t>::max() - 1);
        for (std::size_t i = 0; i < v.size(); i += 2) {
            v[i] = -std::numeric_limits<std::int64_t>::max();
        }
        stop_case c{"mitm, near the limits", v, 1, {}, false};
        c.opts.method = zeroset::engine::mitm;
        cases.push_back(c);
    }
    {
        // Multiples of 2^20 and a 1: every left sum has residue 0, and each
        // batch of them meets every right half that holds the 1.
        std::mt19937_64 gen(64);
        std::uniform_int_distribution<std::int64_t> multiple(1, std::int64_t{1} << 40);
        std::vector<std::int64_t> v(64, 1);
        for (std::size_t i = 0; i + 1 < v.size(); ++i) {
            v[i] = multiple(gen) << 20;
        }
        stop_case c{"quarters, one residue", v, 16385, {}, true};
        c.opts.method = zeroset::engine::quarters;
        c.opts.resume_residue = 0; // past the ordered pass: straight to the residues
        cases.push_back(c);
        c.name = "quarters, one residue, fewest";
        c.opts.ranking = zeroset::order::fewest;
        cases.push_back(c);
    }
    {
        // Every subset adds up, and a count takes them all: a batch of left
        // sums is one chain, walked for every right half.
        stop_case c{"quarters, every subset adds up, counted", std::vector<std::int64_t>(64, 0), 0, {}, true};
        c.opts.method = zeroset::engine::quarters;
        c.opts.resume_residue = 0;
        c.opts.count = true;
        cases.push_back(c);
    }
    {
        // Values c * x: the sum of every pair spreads to c + c', small, and
        // so every pair lies in the first bucket of the table of pairs.
        std::vector<std::int64_t> v(1000);
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = static_cast<std::int64_t>((i + 1) * spread_inverse());
        }
        stop_case c{"ksum, one bucket", v, 1, {}, false};
        c.opts.method = zeroset::engine::ksum;
        c.opts.ranking = zeroset::order::fewest;
        c.opts.memory_budget = std::size_t{64} << 20;
        c.opts.resume_at = zeroset::size_point{4, 0}; // straight to the table of pairs
        cases.push_back(c);
    }
    {
        // Every four values add up to 0 modulo 2^64 and none in whole
        // numbers: each lookup of a high pair confirms every low pair below
        // it, C(900, 2) of them and more from the top index 900 on.
        stop_case c{
            "ksum, every match wrapped", and_one(std::vector<std::int64_t>(1000, std::int64_t{1} << 62)), 0, {}, true};
        c.opts.method = zeroset::engine::ksum;
        c.opts.ranking = zeroset::order::fewest;
        c.opts.memory_budget = std::size_t{64} << 20;
        c.opts.resume_at = zeroset::size_point{4, 900};
        cases.push_back(c);
        c.name = "ksum, every match wrapped, counted";
        c.opts.count = true;
        c.opts.resume_at = zeroset::size_point{4, 0}; // a count takes whole sizes
        cases.push_back(c);
    }
    for (stop_case &c : cases) {
        c.opts.threads = 2;
        c.reports = c.name == "ksum, one bucket";
        if (c.opts.method == zeroset::engine::mitm) {
            c.under_way = std::chrono::milliseconds(1000); // a table of 2^21 sums, ordered in the fewest order
        }
    }
    return cases;
}

// Far beyond what a stop takes under any checker and any load, far below
// what a step of these searches takes without a check inside it.
constexpr auto patience = std::chrono::seconds(20);

TEST(PromptStop, EveryLongLoopGivesWayToAStop)
{
    for (stop_case &c : stop_cases()) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        c.opts.stop = stop.get_token();
        std::mutex mutex;
        std::condition_variable changed;
        bool reported = false;
        std::optional<zeroset::result> returned;
        c.opts.progress = [&](double) {
            const std::lock_guard lock(mutex);
            reported = true;
            changed.notify_all();
        };
        std::jthread running([&] {
            zeroset::result r = zeroset::find(c.values, c.target, c.opts);
            const std::lock_guard lock(mutex);
            returned = std::move(r);
            changed.notify_all();
        });
        // Stopped once under way: a while after its first report, or after
        // that while when it reports nothing (its first unit of work is long).
        std::unique_lock lock(mutex);
        if (c.reports) {
            changed.wait_for(lock, patience, [&] { return reported || returned.has_value(); });
        }
        lock.unlock();
        std::this_thread::sleep_for(c.under_way);
        const auto asked = clock_type::now();
        stop.request_stop();
        lock.lock();
        if (!changed.wait_for(lock, patience, [&] { return returned.has_value(); })) {
            // The search thread cannot be ended from here: fail, not hang.
            std::fprintf(stderr, "%s: no return %lld s after the stop\n", c.name.c_str(),
                         static_cast<long long>(patience.count()));
            std::abort();
        }
        const double late = std::chrono::duration<double>(clock_type::now() - asked).count();
        const zeroset::result r = *returned;
        lock.unlock();
        EXPECT_LT(late, static_cast<double>(patience.count()));
        if (c.endless) {
            EXPECT_EQ(r.outcome, zeroset::status::stopped);
        }
        // What it found, and what it calls proven, holds.
        for (const zeroset::subset &s : r.subsets) {
            zeroset_test::exact_sum sum = 0;
            for (const std::size_t i : s.indices) {
                sum += c.values.at(i);
            }
            EXPECT_TRUE(sum == c.target);
        }
        EXPECT_TRUE(r.outcome != zeroset::status::stopped || !r.count.has_value());
    }
}

// Stopped at each of its reports, inside lookups that confirm runs of sums
// equal modulo 2^64 one at a time, and resumed where it says: below every
// point it calls proven it has found every answer there is, and the runs
// together find them all.
TEST(PromptStop, WhatAStoppedSearchCallsProvenHolds)
{
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // k of the lowest and j of 2^62 add up to the lowest where j = 2(k - 1);
    // modulo 2^64, wherever j = 2(k + 1) modulo 4.
    // A last value 1, in no answer, keeps them free of a common factor,
    // which would divide them into sums that no longer wrap.
    std::vector<std::int64_t> v(22, lowest);
    for (std::size_t i = 11; i < 17; ++i) {
        v[i] = std::int64_t{1} << 62;
    }
    v.push_back(1);
    const std::vector<std::uint64_t> all = zeroset_test::brute_force(v, lowest, ~std::size_t{0});
    zeroset::options o;
    o.method = zeroset::engine::mitm;
    o.threads = 1;     // one worker: where it stops is the proven point
    o.limit = 100'000; // more than there are: the whole space is searched
    o.memory_budget = std::size_t{60} << 10;
    ASSERT_EQ(zeroset::make_plan(v, lowest, o).low_bits, 11) << "the premise: the low values are the lowest";
    std::vector<std::uint64_t> found;
    std::uint64_t from = 1;
    for (int runs = 0;; ++runs) {
        ASSERT_LT(runs, 10'000) << "runs that settle nothing";
        std::stop_source stop;
        zeroset::options run = o;
        run.stop = stop.get_token();
        run.progress = [&stop](double) { stop.request_stop(); };
        run.resume_from = from;
        const zeroset::result r = zeroset::find(v, lowest, run);
        std::vector<std::uint64_t> got;
        for (const zeroset::subset &s : r.subsets) {
            got.push_back(s.mask.value_or(0));
        }
        if (r.outcome != zeroset::status::stopped) {
            found.insert(found.end(), got.begin(), got.end());
            break;
        }
        ASSERT_GT(r.proven_below, from);
        std::vector<std::uint64_t> below;
        std::copy_if(got.begin(), got.end(), std::back_inserter(below),
                     [&](std::uint64_t m) { return m < r.proven_below; });
        std::vector<std::uint64_t> there;
        std::copy_if(all.begin(), all.end(), std::back_inserter(there),
                     [&](std::uint64_t m) { return m >= from && m < r.proven_below; });
        EXPECT_EQ(below, there) << "proven below " << r.proven_below << " from " << from;
        found.insert(found.end(), below.begin(), below.end());
        from = r.proven_below;
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, all);
}

} // namespace
