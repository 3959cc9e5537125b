// The statement's core without the command: a stop that comes before a
// search leaves every payment unsettled and no group assigned, and what a
// settled statement says of its groups.
#include "statement.h"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <stop_token>

namespace zeroset::cli::reconcile {
namespace {

// Two groups: {5, 5, 3, 2} and {7}; payments 5, 5 and 10 in the first, 7 in the second.
statement two_groups()
{
    statement s;
    s.ledger = {5, 5, 3, 2, 7};
    s.groups = {{0, 1, 2, 3}, {4}};
    s.payments = {{5, 0}, {5, 0}, {10, 0}, {7, 1}};
    s.max_rows = 3;
    s.threads = 2;
    return s;
}

TEST(Statement, StopBeforeTheSearchLeavesEveryPaymentUnsettled)
{
    statement s = two_groups();
    std::stop_source stop;
    stop.request_stop();
    s.stop = stop.get_token();
    const statement_result r = reconcile(s);
    EXPECT_TRUE(r.stopped);
    for (const auto &p : r.payments) {
        EXPECT_EQ(p.outcome, standing::unsettled);
        EXPECT_TRUE(p.answers.empty());
    }
    ASSERT_EQ(r.groups.size(), 2U);
    for (const auto &g : r.groups) {
        EXPECT_EQ(g.state, assignment_state::not_settled);
    }
}

TEST(Statement, GroupsAssignedApart)
{
    const statement_result r = reconcile(two_groups());
    EXPECT_FALSE(r.stopped);
    // 5: {0}, {1}, {2, 3}; 10: {0, 1}, {0, 2, 3}, {1, 2, 3}; 7: {4}.
    EXPECT_EQ(r.payments[0].outcome, standing::ambiguous);
    EXPECT_EQ(r.payments[0].answers.size(), 3U);
    EXPECT_EQ(r.payments[2].answers.size(), 3U);
    EXPECT_EQ(r.payments[3].outcome, standing::only);
    ASSERT_EQ(r.groups.size(), 2U);
    const group_assignment &first = r.groups[0];
    EXPECT_EQ(first.state, assignment_state::exact);
    // Five, five and ten take 20 and the group holds 15: two payments at most, in several ways.
    EXPECT_EQ(first.matched, 2U);
    EXPECT_FALSE(first.unique);
    const group_assignment &second = r.groups[1];
    EXPECT_EQ((std::pair{second.state, second.matched}), (std::pair{assignment_state::exact, std::size_t{1}}));
    EXPECT_TRUE(second.unique);
}

TEST(Statement, PaymentOfAGroupThatDoesNotExistIsRefused)
{
    statement s = two_groups();
    s.payments.push_back({1, 2});
    EXPECT_THROW(static_cast<void>(reconcile(s)), zeroset::error);
}

} // namespace
} // namespace zeroset::cli::reconcile
