// The statement's core without the command: a stop that comes before a
// search leaves every payment unsettled and no group assigned, what a
// settled statement says of its groups, and windows narrower than a group.
#include "statement.h"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>
#include <vector>

namespace zeroset::cli::reconcile {
namespace {

// Two groups: {5, 5, 3, 2} and {7}; payments 5, 5 and 10 in the first, 7 in the second.
statement two_groups()
{
    statement s;
    s.ledger = {5, 5, 3, 2, 7};
    s.groups = {{0, 1, 2, 3}, {4}};
    s.payments = {{5, 0, std::nullopt}, {5, 0, std::nullopt}, {10, 0, std::nullopt}, {7, 1, std::nullopt}};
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
    s.payments.push_back({1, 2, std::nullopt});
    EXPECT_THROW(static_cast<void>(reconcile(s)), zeroset::error);
}

TEST(Statement, WindowsNarrowEachPaymentWithinItsGroup)
{
    statement s = two_groups();
    // The first 5 sees only {5, 3, 2}, the 10 only {5, 5}: both settled by one
    // window each, and the group assigned over the invoices they share.
    s.windows = {{1, 2, 3}, {0, 1}};
    s.payments = {{5, 0, 0}, {10, 0, 1}, {7, 1, std::nullopt}};
    const statement_result r = reconcile(s);
    EXPECT_EQ(r.payments[0].answers, (std::vector<std::vector<std::size_t>>{{1}, {2, 3}}));
    EXPECT_EQ(r.payments[1].outcome, standing::only);
    EXPECT_EQ(r.payments[1].answers.front(), (std::vector<std::size_t>{0, 1}));
    const group_assignment &first = r.groups[0];
    EXPECT_EQ((std::pair{first.state, first.matched}), (std::pair{assignment_state::exact, std::size_t{2}}));
    EXPECT_TRUE(first.unique); // 10 takes both fives, 5 takes 3 + 2
    for (const auto &[windows, payments] :
         std::vector<std::pair<std::vector<std::vector<std::size_t>>, std::vector<payment>>>{
             {{{0, 4}}, {{5, 0, 0}}}, // an invoice of another group
             {{{0}}, {{5, 0, 1}}},    // a window that does not exist
         }) {
        statement bad = two_groups();
        bad.windows = windows;
        bad.payments = payments;
        EXPECT_THROW(static_cast<void>(reconcile(bad)), zeroset::error);
    }
}

TEST(Statement, EachSettledPaymentToldOnce)
{
    statement s = two_groups();
    std::vector<std::size_t> told;
    s.settled = [&told](std::size_t k) { told.push_back(k); };
    static_cast<void>(reconcile(s));
    std::sort(told.begin(), told.end());
    // The two alike payments of 5 are searched once and told apart.
    EXPECT_EQ(told, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// A statement resumed from what a run settled answers as an uninterrupted
// run does, and searches none of the payments it was given.
TEST(Statement, ResumedAsUninterruptedSearchingOnlyTheRest)
{
    statement s = two_groups();
    // One more payment of 10 against the first group, so that its two
    // ambiguous payments are listed for the assignment.
    s.payments.push_back({10, 0, std::nullopt});
    const statement_result whole = reconcile(s);
    for (const std::vector<std::size_t> &kept :
         std::vector<std::vector<std::size_t>>{{0}, {2}, {1, 3}, {0, 1, 2, 3, 4}}) {
        std::vector<std::optional<payment_result>> before(s.payments.size());
        for (const std::size_t k : kept) {
            before[k] = whole.payments[k];
        }
        std::vector<std::size_t> told;
        statement again = s;
        again.settled = [&told](std::size_t k) { told.push_back(k); };
        const statement_result r = reconcile(again, before);
        for (const std::size_t k : told) {
            EXPECT_FALSE(before[k].has_value()) << k << " searched again";
        }
        ASSERT_EQ(r.payments.size(), whole.payments.size());
        for (std::size_t k = 0; k < r.payments.size(); ++k) {
            EXPECT_EQ(r.payments[k].outcome, whole.payments[k].outcome) << k;
            EXPECT_EQ(r.payments[k].answers, whole.payments[k].answers) << k;
            EXPECT_EQ(r.payments[k].complete, whole.payments[k].complete) << k;
        }
        ASSERT_EQ(r.groups.size(), whole.groups.size());
        for (std::size_t g = 0; g < r.groups.size(); ++g) {
            EXPECT_EQ((std::tuple{r.groups[g].state, r.groups[g].matched, r.groups[g].unique, r.groups[g].chosen}),
                      (std::tuple{whole.groups[g].state, whole.groups[g].matched, whole.groups[g].unique,
                                  whole.groups[g].chosen}));
        }
    }
    // Only the first two subsets of a payment kept by the first search: its
    // listing is done again, as the uninterrupted run did it.
    std::vector<std::optional<payment_result>> before(s.payments.size());
    before[2] = whole.payments[2];
    before[2]->answers.resize(2);
    before[2]->complete = false;
    EXPECT_EQ(reconcile(s, before).payments[2].answers, whole.payments[2].answers);
    // A stop before any search keeps what was given and settles nothing else.
    std::stop_source stop;
    stop.request_stop();
    statement stopped = s;
    stopped.stop = stop.get_token();
    before.assign(s.payments.size(), std::nullopt);
    before[3] = whole.payments[3];
    const statement_result r = reconcile(stopped, before);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.payments[3].outcome, standing::only);
    EXPECT_EQ(r.payments[0].outcome, standing::unsettled);
    EXPECT_THROW(static_cast<void>(reconcile(s, std::vector<std::optional<payment_result>>(2))), zeroset::error);
}

} // namespace
} // namespace zeroset::cli::reconcile
