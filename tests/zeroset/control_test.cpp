// The run control every engine shares: the one timer, and the stop check
// whose interval bounds how long a stop waits.
#include "engines.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace {

using std::chrono::steady_clock;

// A deadline no test run reaches: a wait that ends is one that a stop ended.
steady_clock::time_point far_away()
{
    return steady_clock::now() + std::chrono::hours(24);
}

TEST(SleepUntil, EndsAtThePassedDeadlineOrAtTheStopWhicheverComesFirst)
{
    EXPECT_TRUE(zeroset::sleep_until(std::stop_token{}, steady_clock::now() - std::chrono::seconds(1)));

    std::stop_source asked;
    asked.request_stop();
    EXPECT_FALSE(zeroset::sleep_until(asked.get_token(), far_away()));
    EXPECT_FALSE(zeroset::sleep_until(asked.get_token(), steady_clock::now() - std::chrono::seconds(1)));

    // Asked for from another thread, before or during the wait: either way
    // the wait ends with it.
    std::stop_source later;
    std::jthread asker([&later] { later.request_stop(); });
    EXPECT_FALSE(zeroset::sleep_until(later.get_token(), far_away()));
}

TEST(RunControl, TheTimeLimitStopsTheRunAsAStopRequestWould)
{
    std::function<void(double)> no_progress;
    zeroset::detail::run_control timed(std::stop_token{}, no_progress, 1e-6);
    // The timer's stop arrives; nothing else could end this wait.
    EXPECT_FALSE(zeroset::sleep_until(timed.stop(), far_away()));

    std::stop_source caller;
    zeroset::detail::run_control untimed(caller.get_token(), no_progress);
    EXPECT_FALSE(untimed.stop().stop_requested());
    caller.request_stop();
    EXPECT_TRUE(untimed.stop().stop_requested());
}

TEST(StopCheck, LooksOnceEveryIntervalOfUnitsHoweverTheyCome)
{
    using zeroset::detail::stop_check;
    constexpr auto interval = static_cast<std::uint64_t>(stop_check::interval);
    std::stop_source source;
    source.request_stop();
    struct row {
        std::uint64_t units_a_step;
        std::uint64_t steps_unseen; // steps after which the stop is still unseen
    };
    const row rows[] = {{1, interval - 1}, {interval / 4, 3}, {interval, 0}, {3 * interval, 0}};
    for (const row &r : rows) {
        stop_check check(source.get_token());
        for (std::uint64_t i = 0; i < r.steps_unseen; ++i) {
            ASSERT_FALSE(check.after(r.units_a_step)) << r.units_a_step << " units a step, step " << i;
        }
        EXPECT_TRUE(check.after(r.units_a_step)) << r.units_a_step << " units a step";
        EXPECT_TRUE(check.stopped());
    }
    std::uint64_t tally = interval - 1;
    stop_check tallied(source.get_token());
    EXPECT_FALSE(tallied.tallied(tally));
    tally += 1;
    EXPECT_TRUE(tallied.tallied(tally));
    EXPECT_EQ(tally, 0U);
}

} // namespace
