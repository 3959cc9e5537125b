// Progress of every engine, measured in the engine's own units of work
// rather than by time: with every report passed on, one comes at least every
// few stop-check intervals of a thread's work in every phase; the fraction
// never goes back, stays below 1 until find says it is done, and keeps
// moving; and a search too big to end on any machine stops from its
// progress callback.
#include "brute.hpp"
#include "engines.hpp"
#include "registry.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset::detail::stop_check;

struct seen {
    double fraction;
    std::uint64_t units; // pulsed by then
};

struct engine_case {
    std::string name;
    zeroset::engine method;
    std::vector<std::int64_t> values;
    std::int64_t target;
    zeroset::order ranking;
    bool count;
    std::size_t limit;
    std::size_t max_size = 0;
};

struct recorded {
    std::vector<seen> reports;
    std::size_t distinct = 0;
    zeroset::detail::engine_outcome out;
    std::uint64_t units = 0; // at the end
    bool asked_stop = false;
};

// Runs the engine of the case's plan on one thread with every report passed
// on at once, recording each with the units pulsed by then; once
// `stop_after` distinct fractions came (0: never), asks for a stop.
recorded run_engine(const engine_case &c, std::size_t stop_after)
{
    zeroset::options o;
    o.method = c.method;
    o.threads = 1;
    o.ranking = c.ranking;
    o.count = c.count;
    o.limit = c.limit;
    o.max_size = c.max_size;
    const zeroset::plan pl = zeroset::make_plan(c.values, c.target, o);
    EXPECT_EQ(pl.method, c.method);
    std::stop_source source;
    recorded r;
    const zeroset::detail::progress_gate *gate = nullptr;
    const std::function<void(double)> record = [&](double f) {
        if (r.reports.empty() || f != r.reports.back().fraction) {
            ++r.distinct;
        }
        r.reports.push_back({f, gate->units()});
        if (stop_after != 0 && r.distinct >= stop_after && !r.asked_stop) {
            r.asked_stop = true;
            source.request_stop();
        }
    };
    zeroset::detail::run_control control(source.get_token(), record, 0, std::chrono::steady_clock::duration::zero());
    gate = &control.progress();
    const zeroset::detail::problem p{
        c.values,  c.target, c.limit,    &o.ranges,
        c.ranking, c.count,  c.max_size, zeroset::detail::sums_may_wrap(c.values, c.target),
        {},        {},       {},         {},
        nullptr};
    r.out = zeroset::detail::room_of(pl.method).run(p, pl, zeroset::detail::start_point{}, control);
    control.rethrow_failure();
    r.units = gate->units();
    return r;
}

void expect_monotone_below_one(const std::vector<seen> &reports)
{
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fraction, 0.0) << "report " << i;
        EXPECT_LT(reports[i].fraction, 1.0) << "report " << i << ": 1 before the search is done";
        if (i > 0) {
            EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << "report " << i << " went back";
        }
    }
}

std::vector<std::int64_t> spread(std::size_t n, std::int64_t bound, std::uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<std::int64_t> value(1, bound);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    return v;
}

// Searches that end, each long enough for a hundred looks and more: from
// the first unit to the last, reports come at most a few intervals of work
// apart, and the fraction rises across any stretch of many intervals.
TEST(EngineProgress, EveryPhaseReportsByWork)
{
    using zeroset::engine;
    using zeroset::order;
    const std::vector<engine_case> cases = {
        {"mitm, a count over every mask", engine::mitm, spread(36, 1'000'000'000, 1), -1, order::smallest, true, 4},
        {"quarters, a count over every residue", engine::quarters, spread(40, 1'000'000'000'000, 2), -1,
         order::smallest, true, 4},
        {"dp, rows, walk and count", engine::dp, spread(300, 3000, 3), 40'000, order::smallest, true, 4},
        {"dp, fewest", engine::dp, spread(300, 3000, 4), 40'000, order::fewest, false, 4},
        {"ksum, sizes up to four", engine::ksum, spread(1200, 1'000'000'000'000, 5), -1, order::fewest, true, 4, 4},
    };
    for (const engine_case &c : cases) {
        SCOPED_TRACE(c.name);
        const recorded r = run_engine(c, 0);
        EXPECT_TRUE(r.out.complete);
        ASSERT_GE(r.units, 100 * static_cast<std::uint64_t>(stop_check::interval)) << "too small to show the gaps";
        ASSERT_FALSE(r.reports.empty());
        expect_monotone_below_one(r.reports);
        // A look pulses after at most an interval of units (some steps
        // count many at once), and a phase measured by what it settled
        // creeps at a look that settled nothing: twenty intervals apart at
        // most, at the start and at the end too.
        const auto most_apart = 20 * static_cast<std::uint64_t>(stop_check::interval);
        std::uint64_t before = 0;
        for (const seen &s : r.reports) {
            EXPECT_LE(s.units - before, most_apart) << "no report from " << before << " to " << s.units << " units";
            before = s.units;
        }
        EXPECT_LE(r.units - before, most_apart) << "no report in the last " << r.units - before << " units";
        // Many intervals of work without a rise would be a phase standing still.
        const auto stretch = 256 * static_cast<std::uint64_t>(stop_check::interval);
        std::size_t from = 0;
        for (std::size_t i = 0; i < r.reports.size(); ++i) {
            if (r.reports[i].units - r.reports[from].units > stretch) {
                EXPECT_GT(r.reports[i].fraction, r.reports[from].fraction)
                    << "standing at " << r.reports[from].fraction << " from " << r.reports[from].units << " to "
                    << r.reports[i].units << " units";
                from = i;
            }
        }
        EXPECT_GE(r.distinct, 10U);
    }
}

// Searches that cannot end on any machine, most of them in buckets of many
// equal sums (a count that meets billions of matches): the fraction moves
// from the first interval of work on, and the stop it asks for ends them.
TEST(EngineProgress, SearchesThatCannotEndStopOnTheirReports)
{
    using zeroset::engine;
    using zeroset::order;
    const std::vector<std::int64_t> ones(64, 1);
    const std::vector<engine_case> cases = {
        {"mitm, a count of equal values", engine::mitm, std::vector<std::int64_t>(44, 1), 22, order::smallest, true, 4},
        {"mitm, fewest count of equal values", engine::mitm, std::vector<std::int64_t>(44, 1), 22, order::fewest, true,
         4},
        {"quarters, a count of equal values", engine::quarters, ones, 32, order::smallest, true, 4},
        {"quarters, wide spread values", engine::quarters, spread(64, 1'000'000'000'000, 6), -1, order::smallest, true,
         4},
        {"ksum, five of thousands", engine::ksum, spread(3000, 1'000'000'000'000, 7), -1, order::fewest, true, 4, 5},
    };
    constexpr std::size_t distinct = 40;
    for (const engine_case &c : cases) {
        SCOPED_TRACE(c.name);
        const recorded r = run_engine(c, distinct);
        EXPECT_TRUE(r.asked_stop) << "ended without " << distinct << " distinct fractions: " << r.distinct;
        EXPECT_FALSE(r.out.complete);
        ASSERT_FALSE(r.reports.empty());
        EXPECT_LE(r.reports.front().units, 2 * static_cast<std::uint64_t>(stop_check::interval))
            << "the first phase did not report";
        expect_monotone_below_one(r.reports);
    }
}

// Through find, with the callback's ten reports a second: it starts near 0
// (the first look's work), never goes back, and a search that cannot end
// stops on its reports.
TEST(EngineProgress, FindStartsAtZeroAndStopsOnReports)
{
    for (const zeroset::engine method : {zeroset::engine::mitm, zeroset::engine::quarters}) {
        SCOPED_TRACE(zeroset::to_string(method));
        std::stop_source source;
        zeroset::options o;
        o.method = method;
        o.threads = 2;
        o.count = true;
        o.stop = source.get_token();
        std::vector<double> fractions;
        o.progress = [&](double f) {
            fractions.push_back(f);
            if (fractions.size() == 4) {
                source.request_stop();
            }
        };
        const zeroset::result r =
            zeroset::find(std::vector<std::int64_t>(method == zeroset::engine::mitm ? 44 : 64, 1), 22, o);
        EXPECT_EQ(r.outcome, zeroset::status::stopped);
        ASSERT_GE(fractions.size(), 4U);
        EXPECT_LT(fractions.front(), 0.01);
        for (std::size_t i = 1; i < fractions.size(); ++i) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
            EXPECT_LT(fractions[i], 1.0);
        }
    }
}

} // namespace
