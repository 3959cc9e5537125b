// The statement's core without the command: a stop that comes before a
// search leaves every payment unsettled and no group assigned, what a
// settled statement says of its groups, windows narrower than a group, and
// statements with a tolerance against a brute force.
#include "statement.h"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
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

// Each payment's answers within the band, nearest first, then fewest rows,
// then in the library's order: every subset of up to max_rows of its
// group's invoices, tried one by one.
struct brute_payment {
    std::vector<std::vector<std::size_t>> answers;
    std::vector<std::int64_t> differences;
};

brute_payment brute_answers(const statement &s, const payment &p)
{
    const band b = s.tolerance.value_or(band{});
    const std::vector<std::size_t> &rows = s.groups[p.group];
    std::vector<std::pair<std::vector<std::size_t>, std::int64_t>> found;
    for (std::uint64_t m = 1; m < (std::uint64_t{1} << rows.size()); ++m) {
        std::vector<std::size_t> invoices;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if ((m >> i & 1U) != 0) {
                invoices.push_back(rows[i]);
                sum += s.ledger[rows[i]];
            }
        }
        const std::int64_t d = sum - p.amount;
        if (invoices.size() <= s.max_rows && -static_cast<std::int64_t>(b.below) <= d &&
            d <= static_cast<std::int64_t>(b.above)) {
            found.emplace_back(std::move(invoices), d);
        }
    }
    std::sort(found.begin(), found.end(), [](const auto &x, const auto &y) {
        const std::int64_t fx = x.second < 0 ? -x.second : x.second;
        const std::int64_t fy = y.second < 0 ? -y.second : y.second;
        return fx != fy ? fx < fy : zeroset::before(order::fewest, x.first, y.first);
    });
    brute_payment out;
    for (auto &[invoices, d] : found) {
        out.answers.push_back(std::move(invoices));
        out.differences.push_back(d);
    }
    return out;
}

// Of every choice of one answer or none per payment of the group, no
// invoice twice: the most payments given one, the least sum of |difference|
// among those, and how many choices (up to 2) reach both.
struct brute_best {
    std::size_t matched = 0;
    std::int64_t distance = 0;
    std::size_t ways = 0;
};

void brute_assign(const std::vector<brute_payment> &answers, const std::vector<std::size_t> &group, std::size_t k,
                  std::set<std::size_t> &used, std::size_t matched, std::int64_t distance, brute_best &best)
{
    if (k == group.size()) {
        if (best.ways == 0 || matched > best.matched || (matched == best.matched && distance < best.distance)) {
            best = {matched, distance, 1};
        } else if (matched == best.matched && distance == best.distance) {
            best.ways = std::min<std::size_t>(2, best.ways + 1);
        }
        return;
    }
    const brute_payment &p = answers[group[k]];
    for (std::size_t a = 0; a < p.answers.size(); ++a) {
        if (std::none_of(p.answers[a].begin(), p.answers[a].end(), [&](std::size_t i) { return used.contains(i); })) {
            used.insert(p.answers[a].begin(), p.answers[a].end());
            const std::int64_t d = p.differences[a];
            brute_assign(answers, group, k + 1, used, matched + 1, distance + (d < 0 ? -d : d), best);
            for (const std::size_t i : p.answers[a]) {
                used.erase(i);
            }
        }
    }
    brute_assign(answers, group, k + 1, used, matched, distance, best);
}

// Random small statements with bands of one side or two, payments near the
// sums of their invoices: each payment's standing, answers and differences,
// the conflicts, and each group's assignment as the brute force has them.
TEST(Statement, TolerancesAgainstBruteForce)
{
    std::mt19937 random(27); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same statements every run
    const auto draw = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::set<std::string> seen;
    for (int trial = 0; trial < 300; ++trial) {
        statement s;
        s.groups.resize(static_cast<std::size_t>(draw(1, 2)));
        for (int i = draw(1, 9); i > 0; --i) {
            s.groups[static_cast<std::size_t>(draw(0, static_cast<int>(s.groups.size()) - 1))].push_back(
                s.ledger.size());
            s.ledger.push_back(draw(1, 12));
        }
        for (int k = draw(1, 5); k > 0; --k) {
            const auto g = static_cast<std::size_t>(draw(0, static_cast<int>(s.groups.size()) - 1));
            std::int64_t amount = draw(-2, 2);
            for (const std::size_t i : s.groups[g]) {
                amount += draw(0, 2) == 0 ? s.ledger[i] : 0;
            }
            s.payments.push_back({amount, g, std::nullopt});
        }
        s.max_rows = static_cast<std::size_t>(draw(1, 3));
        const auto side = [&] { return static_cast<std::uint64_t>(draw(0, 2)); };
        switch (draw(0, 3)) {
        case 0:
            s.tolerance = band{side(), 0};
            break;
        case 1:
            s.tolerance = band{0, side()};
            break;
        default:
            s.tolerance = band{side(), side()};
            break;
        }
        s.threads = 2;
        SCOPED_TRACE("trial " + std::to_string(trial));
        const statement_result r = reconcile(s);
        ASSERT_FALSE(r.stopped);
        std::vector<brute_payment> expected;
        for (const payment &p : s.payments) {
            expected.push_back(brute_answers(s, p));
        }
        for (std::size_t k = 0; k < s.payments.size(); ++k) {
            const payment_result &p = r.payments[k];
            const brute_payment &e = expected[k];
            const standing outcome = e.answers.empty()       ? standing::none
                                     : e.answers.size() == 1 ? standing::only
                                                             : standing::ambiguous;
            EXPECT_EQ(p.outcome, outcome) << k;
            ASSERT_EQ(p.answers.size(), p.differences.size());
            ASSERT_LE(p.answers.size(), e.answers.size());
            // Every answer when complete; else the first two, or as many as are listed.
            if (p.complete) {
                EXPECT_EQ(p.answers.size(), e.answers.size()) << k;
            } else {
                EXPECT_TRUE(p.answers.size() == 2 || p.answers.size() == max_answers + 1) << k;
            }
            // Two settle a payment whose group has no choice to make; its
            // first two are the brute force's.
            EXPECT_GE(p.answers.size(), std::min<std::size_t>(2, e.answers.size())) << k;
            for (std::size_t a = 0; a < p.answers.size(); ++a) {
                EXPECT_EQ(p.answers[a], e.answers[a]) << k << " answer " << a;
                EXPECT_EQ(p.differences[a], e.differences[a]) << k << " answer " << a;
                seen.insert(e.differences[a] < 0 ? "below" : e.differences[a] > 0 ? "above" : "exact");
            }
            seen.insert(to_string(outcome));
            for (std::size_t j = 0; j < s.payments.size(); ++j) {
                bool shared = false;
                if (j != k && outcome == standing::only && expected[j].answers.size() == 1) {
                    for (const std::size_t i : e.answers[0]) {
                        const auto &other = expected[j].answers[0];
                        shared = shared || std::find(other.begin(), other.end(), i) != other.end();
                    }
                }
                EXPECT_EQ(std::find(p.conflicts.begin(), p.conflicts.end(), j) != p.conflicts.end(), shared)
                    << k << " and " << j;
            }
        }
        for (const group_assignment &g : r.groups) {
            ASSERT_EQ(g.state, assignment_state::exact);
            brute_best best;
            std::set<std::size_t> used;
            brute_assign(expected, g.payments, 0, used, 0, 0, best);
            EXPECT_EQ(g.matched, best.matched) << "group " << g.group;
            EXPECT_EQ(g.unique, best.ways == 1) << "group " << g.group;
            // The choice itself: as many payments, that near, no invoice twice.
            std::size_t matched = 0;
            std::int64_t distance = 0;
            used.clear();
            for (std::size_t j = 0; j < g.payments.size(); ++j) {
                if (g.chosen[j]) {
                    const payment_result &p = r.payments[g.payments[j]];
                    ++matched;
                    distance += std::abs(p.differences.at(*g.chosen[j]));
                    for (const std::size_t i : p.answers.at(*g.chosen[j])) {
                        EXPECT_TRUE(used.insert(i).second) << "invoice " << i << " used twice";
                    }
                }
            }
            EXPECT_EQ((std::pair{matched, distance}), (std::pair{best.matched, best.distance})) << "group " << g.group;
            seen.insert(best.ways == 1 ? "unique" : "not unique");
            seen.insert(best.distance > 0 ? "assigned off the amount" : "assigned exactly");
        }
    }
    // The draws reach every kind of answer.
    EXPECT_EQ(seen, (std::set<std::string>{"below", "above", "exact", "only", "ambiguous", "none", "unique",
                                           "not unique", "assigned off the amount", "assigned exactly"}));
}

// Two payments of 10 and 11 against invoices of 10 and 11 with a tolerance
// of 1: both are settled either way, and only the choice nearest in all
// gives each its own amount.
TEST(Statement, AssignmentTakesTheNearestOfThoseThatSettleAsMany)
{
    statement s;
    s.ledger = {11, 10};
    s.groups = {{0, 1}};
    s.payments = {{10, 0, std::nullopt}, {11, 0, std::nullopt}};
    s.max_rows = 1;
    s.tolerance = band{1, 1};
    const statement_result r = reconcile(s);
    EXPECT_EQ(r.payments[0].answers, (std::vector<std::vector<std::size_t>>{{1}, {0}}));
    EXPECT_EQ(r.payments[0].differences, (std::vector<std::int64_t>{0, 1}));
    const group_assignment &g = r.groups.at(0);
    EXPECT_EQ((std::tuple{g.state, g.matched, g.unique}), (std::tuple{assignment_state::exact, std::size_t{2}, true}));
    EXPECT_EQ(g.chosen, (std::vector<std::optional<std::size_t>>{0, 0}));
    // One payment alone takes its nearest, the only one as near.
    s.payments.resize(1);
    const statement_result one = reconcile(s);
    const group_assignment &alone = one.groups.at(0);
    EXPECT_EQ((std::tuple{alone.matched, alone.unique, alone.chosen}),
              (std::tuple{std::size_t{1}, true, std::vector<std::optional<std::size_t>>{0}}));
    // Two as near: 10 is 1 from both 9 and 11.
    s.ledger = {9, 11};
    EXPECT_FALSE(reconcile(s).groups.at(0).unique);
}

} // namespace
} // namespace zeroset::cli::reconcile
