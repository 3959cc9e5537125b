#include "statement.h"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zeroset::cli::reconcile {

const char *to_string(standing s) noexcept
{
    switch (s) {
    case standing::only:
        return "only";
    case standing::ambiguous:
        return "ambiguous";
    case standing::none:
        return "none";
    case standing::unsettled:
        break;
    }
    return "unsettled";
}

const char *to_string(assignment_state s) noexcept
{
    switch (s) {
    case assignment_state::exact:
        return "exact";
    case assignment_state::too_many:
        return "too_many";
    case assignment_state::not_settled:
        break;
    }
    return "not_settled";
}

namespace {

// The total |difference| of an assignment's answers: each below 2^63, so
// that no count of payments reaches past this.
__extension__ typedef unsigned __int128 total_difference; // NOLINT(modernize-use-using): __extension__ takes no alias

std::uint64_t magnitude(std::int64_t d) noexcept
{
    return d < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
}

// A search that the plan says is short runs on one thread beside others; a
// longer one runs alone on every thread after them, so that one large
// payment does not hold the statement on one thread while the others wait.
// But a long payment no longer than a thread's share of the statement's
// estimate runs one thread beside others too, after the short ones, the
// longest first: many such keep every thread busy, one thread each spares
// them the work of sharing a search, and longest first ends them within a
// third more than their work spread evenly over the threads would take.
constexpr double parallel_seconds = 0.25;

zeroset::options payment_options(const statement &s, std::size_t limit)
{
    zeroset::options opts;
    opts.ranking = zeroset::order::fewest;
    opts.max_size = s.max_rows;
    opts.tolerance = s.tolerance;
    opts.limit = limit;
    opts.memory_budget = s.memory_budget;
    opts.stop = s.stop;
    return opts;
}

// The candidates of each payment: a group's invoices or a window's, with
// their amounts, each set once for the payments that share it.
struct candidate_sets {
    std::vector<const std::vector<std::size_t> *> rows; // the groups, then the windows
    std::vector<std::vector<std::int64_t>> amounts;
    std::vector<std::size_t> of; // per payment, its set

    explicit candidate_sets(const statement &s)
    {
        for (const auto &g : s.groups) {
            rows.push_back(&g);
        }
        for (const auto &w : s.windows) {
            rows.push_back(&w);
        }
        for (const auto *set : rows) {
            auto &a = amounts.emplace_back();
            a.reserve(set->size());
            for (const std::size_t i : *set) {
                a.push_back(s.ledger.at(i));
            }
        }
        for (const auto &p : s.payments) {
            of.push_back(p.window ? s.groups.size() + *p.window : p.group);
        }
    }
};

// One payment against its candidates (`rows`, whose amounts are
// `candidates`): its first `limit` subsets of up to max_rows of them, fewest
// rows first; all of them when fewer.
payment_result search_payment(const payment &p, const std::vector<std::size_t> &rows,
                              const std::vector<std::int64_t> &candidates, const zeroset::options &opts)
{
    payment_result r;
    if (candidates.empty()) {
        r.outcome = standing::none;
        r.complete = true;
        return r;
    }
    const zeroset::result found = zeroset::find(candidates, p.amount, opts);
    if (found.outcome == zeroset::status::stopped) {
        return r; // what was found meanwhile is not proven to be all
    }
    for (const auto &subset : found.subsets) {
        std::vector<std::size_t> invoices;
        invoices.reserve(subset.indices.size());
        for (const std::size_t k : subset.indices) {
            invoices.push_back(rows[k]);
        }
        r.answers.push_back(std::move(invoices));
        // Within the band, so the difference fits where the amounts do.
        r.differences.push_back(subset.sum - p.amount);
    }
    r.complete = r.answers.size() < opts.limit;
    r.outcome = r.answers.empty() ? standing::none : r.answers.size() == 1 ? standing::only : standing::ambiguous;
    return r;
}

// Searches the payments `which` for `limit` subsets each, short searches
// several at once on one thread each, long ones after them one at a time on
// every thread; what each settles goes to `out`, what is stopped stays
// unsettled. Rethrows the first exception once every thread has ended.
void search_payments(const statement &s, const candidate_sets &sets, const std::vector<std::size_t> &which,
                     std::size_t limit, const std::function<void(std::size_t, payment_result &&)> &out)
{
    const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = s.threads > 0 ? static_cast<std::size_t>(s.threads) : std::size_t{hardware};
    // Searches at once plan within their share of the budget, so that
    // together they stay within it.
    const std::size_t budget = s.memory_budget > 0 ? s.memory_budget : zeroset::default_memory_budget();
    zeroset::options one = payment_options(s, limit);
    one.threads = 1;
    one.memory_budget = std::max<std::size_t>(1, budget / threads);
    zeroset::options all = payment_options(s, limit);
    all.threads = s.threads;
    // A tolerance searches each sum of its band in turn, by the plan of one.
    const double sums =
        s.tolerance ? static_cast<double>(s.tolerance->below) + static_cast<double>(s.tolerance->above) + 1 : 1;
    std::vector<std::size_t> together; // the short ones in the statement's order, then the long ones that join them
    std::vector<bool> on_every_thread(s.payments.size(), false);
    // Seconds on one thread, of each long payment whose tables fit a share of the budget.
    std::vector<std::pair<double, std::size_t>> longer;
    double total = 0;
    for (const std::size_t k : which) {
        const auto &candidates = sets.amounts[sets.of[k]];
        if (candidates.empty()) {
            together.push_back(k);
            continue;
        }
        try {
            const double seconds = zeroset::make_plan(candidates, s.payments[k].amount, one).estimated_seconds * sums;
            total += seconds;
            if (seconds <= parallel_seconds) {
                together.push_back(k);
            } else {
                longer.emplace_back(seconds, k);
            }
            continue;
        } catch (const zeroset::error &e) {
            if (e.kind() != zeroset::error_kind::no_plan) {
                throw payment_error(k, e);
            }
            // Alone, a search has the whole budget.
            try {
                static_cast<void>(zeroset::make_plan(candidates, s.payments[k].amount, all));
            } catch (const zeroset::error &alone) {
                throw payment_error(k, alone);
            }
        }
        on_every_thread[k] = true;
    }
    // Longest first, so that the last to start are the shortest.
    std::stable_sort(longer.begin(), longer.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    const double share = total / static_cast<double>(threads);
    for (const auto &[seconds, k] : longer) {
        if (seconds <= share) {
            together.push_back(k);
        } else {
            on_every_thread[k] = true;
        }
    }
    std::vector<std::size_t> apart; // in the statement's order
    for (const std::size_t k : which) {
        if (on_every_thread[k]) {
            apart.push_back(k);
        }
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex lock;
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> pool;
        for (std::size_t w = 0; w < std::min(threads, together.size()); ++w) {
            pool.emplace_back([&] {
                for (;;) {
                    const std::size_t at = next.fetch_add(1);
                    if (at >= together.size() || failed.load() || s.stop.stop_requested()) {
                        return;
                    }
                    const std::size_t k = together[at];
                    try {
                        payment_result r =
                            search_payment(s.payments[k], *sets.rows[sets.of[k]], sets.amounts[sets.of[k]], one);
                        const std::lock_guard held(lock);
                        out(k, std::move(r));
                    } catch (const zeroset::error &e) {
                        const std::lock_guard held(lock);
                        if (!failure) {
                            failure = std::make_exception_ptr(payment_error(k, e));
                        }
                        failed.store(true);
                    } catch (...) {
                        const std::lock_guard held(lock);
                        if (!failure) {
                            failure = std::current_exception();
                        }
                        failed.store(true);
                    }
                }
            });
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    for (const std::size_t k : apart) {
        if (s.stop.stop_requested()) {
            return;
        }
        try {
            out(k, search_payment(s.payments[k], *sets.rows[sets.of[k]], sets.amounts[sets.of[k]], all));
        } catch (const zeroset::error &e) {
            throw payment_error(k, e);
        }
    }
}

// The exact search for one group: each payment given one of its answers or
// none, no invoice twice, as many payments given one as can be, and of those
// choices one whose answers are the least far from their payments in all;
// and whether another choice does as well. Depth first over the payments,
// cut where the payments left cannot reach the best (or tie it once two best
// are known): at most every payment left settled at no more difference.
class assigner {
  public:
    assigner(const statement &s, const statement_result &r, group_assignment &g)
        : group_(g), used_(s.groups[g.group].size(), 0), stop_(s.stop)
    {
        const std::vector<std::size_t> &rows = s.groups[g.group];
        // Answers in the group's own positions, so that the marks are small.
        for (const std::size_t p : g.payments) {
            std::vector<std::vector<std::size_t>> local;
            std::vector<std::uint64_t> far;
            for (const std::int64_t d : r.payments[p].differences) {
                far.push_back(magnitude(d));
            }
            far.resize(r.payments[p].answers.size()); // 0 where none was said
            distances_.push_back(std::move(far));
            for (const auto &answer : r.payments[p].answers) {
                std::vector<std::size_t> positions;
                positions.reserve(answer.size());
                for (const std::size_t invoice : answer) {
                    positions.push_back(
                        static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), invoice) - rows.begin()));
                }
                local.push_back(std::move(positions));
            }
            answers_.push_back(std::move(local));
        }
        able_after_.assign(answers_.size() + 1, 0);
        fewest_after_.assign(answers_.size() + 1, 1);
        for (std::size_t k = answers_.size(); k-- > 0;) {
            able_after_[k] = able_after_[k + 1] + (answers_[k].empty() ? 0 : 1);
            std::size_t fewest = k + 1 < answers_.size() ? fewest_after_[k + 1] : used_.size() + 1;
            for (const auto &answer : answers_[k]) {
                fewest = std::min(fewest, answer.size());
            }
            fewest_after_[k] = std::max<std::size_t>(1, fewest);
        }
        free_ = used_.size();
        choice_.assign(answers_.size(), std::nullopt);
    }

    // False when the search passed its steps or was stopped.
    bool run()
    {
        step(0, 0);
        if (aborted_) {
            return false;
        }
        group_.chosen = best_choice_;
        group_.matched = best_;
        group_.unique = found_ == 1;
        return true;
    }

    [[nodiscard]] bool stopped() const { return stopped_; }

  private:
    void step(std::size_t k, std::size_t matched)
    {
        if (aborted_) {
            return;
        }
        if (++steps_ > max_assignment_steps || ((steps_ & 0xfff) == 0 && stop_.stop_requested())) {
            stopped_ = steps_ <= max_assignment_steps;
            aborted_ = true;
            return;
        }
        // Each payment still to be given an answer takes at least the fewest
        // rows of any answer left, out of the invoices still free: with many
        // alike invoices this bound, not the payments left, is what cuts.
        const std::size_t reachable = matched + std::min(able_after_[k], free_ / fewest_after_[k]);
        if (found_ > 0) {
            const bool worse = reachable < best_ || (reachable == best_ && distance_ > best_distance_);
            const bool tied = reachable == best_ && distance_ == best_distance_;
            if (worse || (tied && found_ >= 2)) {
                return;
            }
        }
        if (k == answers_.size()) {
            // The cut above leaves none worse than the best.
            if (found_ == 0 || matched > best_ || distance_ < best_distance_) {
                best_ = matched;
                best_distance_ = distance_;
                found_ = 1;
                best_choice_ = choice_;
            } else {
                ++found_;
            }
            return;
        }
        for (std::size_t a = 0; a < answers_[k].size(); ++a) {
            const auto &positions = answers_[k][a];
            if (std::any_of(positions.begin(), positions.end(), [&](std::size_t i) { return used_[i] != 0; })) {
                continue;
            }
            for (const std::size_t i : positions) {
                used_[i] = 1;
            }
            free_ -= positions.size();
            distance_ += distances_[k][a];
            choice_[k] = a;
            step(k + 1, matched + 1);
            choice_[k].reset();
            distance_ -= distances_[k][a];
            free_ += positions.size();
            for (const std::size_t i : positions) {
                used_[i] = 0;
            }
        }
        step(k + 1, matched);
    }

    group_assignment &group_;
    std::vector<std::vector<std::vector<std::size_t>>> answers_;
    std::vector<std::vector<std::uint64_t>> distances_; // |difference| of each answer
    std::vector<std::size_t> able_after_;               // payments from k on that have an answer
    std::vector<std::size_t> fewest_after_;             // the fewest rows of any answer from k on
    std::vector<char> used_;
    std::size_t free_ = 0; // invoices of the group not used
    std::vector<std::optional<std::size_t>> choice_;
    std::vector<std::optional<std::size_t>> best_choice_;
    std::size_t best_ = 0;
    total_difference distance_ = 0; // of the answers chosen so far
    total_difference best_distance_ = 0;
    std::size_t found_ = 0; // assignments of best_ payments seen, up to 2 once cut
    std::size_t steps_ = 0;
    bool aborted_ = false;
    bool stopped_ = false;
    std::stop_token stop_;
};

void assign(const statement &s, statement_result &r, group_assignment &g)
{
    std::optional<std::size_t> answered;
    std::size_t answering = 0;
    for (std::size_t j = 0; j < g.payments.size(); ++j) {
        const payment_result &p = r.payments[g.payments[j]];
        if (p.outcome == standing::unsettled) {
            g.state = assignment_state::not_settled;
            g.why = "a payment of the group was not settled";
            return;
        }
        if (p.listing_stopped) {
            g.state = assignment_state::not_settled;
            g.why = "stopped before every subset of a payment was listed";
            return;
        }
        if (!p.answers.empty()) {
            answered = j;
            ++answering;
        }
    }
    if (answering <= 1) {
        // One payment with answers takes its first, the nearest; none takes
        // nothing. Its second is another choice as good when as near.
        g.chosen.assign(g.payments.size(), std::nullopt);
        g.state = assignment_state::exact;
        g.matched = answering;
        if (answered) {
            const payment_result &p = r.payments[g.payments[*answered]];
            g.unique = p.answers.size() == 1 ||
                       (p.differences.size() >= 2 && magnitude(p.differences[1]) > magnitude(p.differences[0]));
        } else {
            g.unique = true;
        }
        if (answered) {
            g.chosen[*answered] = 0;
        }
        return;
    }
    for (const std::size_t p : g.payments) {
        if (!r.payments[p].complete) {
            g.state = assignment_state::too_many;
            g.why = "a payment has more than " + std::to_string(max_answers) + " subsets of up to " +
                    std::to_string(s.max_rows) + " rows";
            return;
        }
    }
    assigner search(s, r, g);
    if (search.run()) {
        g.state = assignment_state::exact;
    } else if (search.stopped()) {
        g.state = assignment_state::not_settled;
        g.why = "stopped while assigning";
    } else {
        g.state = assignment_state::too_many;
        g.why = "more than " + std::to_string(max_assignment_steps) + " steps to assign exactly";
    }
}

} // namespace

statement_result reconcile(const statement &s)
{
    return reconcile(s, {});
}

statement_result reconcile(const statement &s, const std::vector<std::optional<payment_result>> &before)
{
    if (!before.empty() && before.size() != s.payments.size()) {
        throw zeroset::error("what an earlier run settled names other payments than the statement's");
    }
    const auto known = [&before](std::size_t k) { return !before.empty() && before[k].has_value(); };
    statement_result r;
    r.payments.resize(s.payments.size());
    for (const auto &p : s.payments) {
        if (p.group >= s.groups.size()) {
            throw zeroset::error("a payment names a group of candidates that does not exist");
        }
        if (p.window) {
            if (*p.window >= s.windows.size()) {
                throw zeroset::error("a payment names a window of candidates that does not exist");
            }
            // The assignment places each answer among its group's invoices.
            const auto &group = s.groups[p.group];
            for (const std::size_t i : s.windows[*p.window]) {
                if (!std::binary_search(group.begin(), group.end(), i)) {
                    throw zeroset::error("a payment's window holds an invoice outside its group");
                }
            }
        }
    }
    const candidate_sets sets(s);
    // Payments of one amount against one set of candidates have the same
    // subsets: the first of them is searched for all.
    std::map<std::pair<std::size_t, std::int64_t>, std::size_t> first_of;
    std::vector<std::size_t> same_as(s.payments.size());
    std::vector<std::size_t> every;
    // A payment settled before stands for those alike, which are then not
    // searched either.
    for (const bool settled_before : {true, false}) {
        for (std::size_t k = 0; k < s.payments.size(); ++k) {
            if (known(k) != settled_before) {
                continue;
            }
            const auto [at, added] = first_of.try_emplace({sets.of[k], s.payments[k].amount}, k);
            same_as[k] = at->second;
            if (added && settled_before) {
                r.payments[k] = *before[k];
            } else if (added) {
                every.push_back(k);
            }
        }
    }
    const auto copy_to_alike = [&] {
        for (std::size_t k = 0; k < s.payments.size(); ++k) {
            if (same_as[k] != k) {
                r.payments[k] = r.payments[same_as[k]];
            }
        }
    };
    // Every payment first for two subsets, which settle its standing; then
    // every subset, up to one more than max_answers, of the ambiguous ones
    // whose group the assignment has to choose among.
    std::vector<std::vector<std::size_t>> alike(s.payments.size()); // those each payment is searched for
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        alike[same_as[k]].push_back(k);
    }
    search_payments(s, sets, every, 2, [&](std::size_t k, payment_result &&found) {
        const bool settled = found.outcome != standing::unsettled;
        r.payments[k] = std::move(found);
        if (settled && s.settled) {
            for (const std::size_t j : alike[k]) {
                s.settled(j);
            }
        }
    });
    copy_to_alike();
    std::map<std::size_t, std::size_t> answered; // per group, its payments that have an answer
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        answered[s.payments[k].group] += r.payments[k].answers.empty() ? 0 : 1;
    }
    std::vector<std::size_t> to_list;
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        // Two subsets settle the standing; more were listed only by a
        // listing, which an earlier run may have done.
        if (same_as[k] == k && !r.payments[k].complete && r.payments[k].outcome == standing::ambiguous &&
            r.payments[k].answers.size() <= 2 && answered[s.payments[k].group] > 1) {
            to_list.push_back(k);
            r.payments[k].listing_stopped = true; // until its listing is done
        }
    }
    search_payments(s, sets, to_list, max_answers + 1, [&r](std::size_t k, payment_result &&found) {
        if (found.outcome != standing::unsettled) {
            r.payments[k] = std::move(found);
        }
    });
    copy_to_alike();
    // Payments whose only answers claim the same invoice.
    std::map<std::size_t, std::vector<std::size_t>> claims;
    for (std::size_t k = 0; k < r.payments.size(); ++k) {
        if (r.payments[k].outcome == standing::only) {
            for (const std::size_t invoice : r.payments[k].answers.front()) {
                claims[invoice].push_back(k);
            }
        }
    }
    for (const auto &[invoice, payments] : claims) {
        for (const std::size_t a : payments) {
            for (const std::size_t b : payments) {
                auto &c = r.payments[a].conflicts;
                if (a != b && std::find(c.begin(), c.end(), b) == c.end()) {
                    c.push_back(b);
                }
            }
        }
    }
    for (auto &p : r.payments) {
        std::sort(p.conflicts.begin(), p.conflicts.end());
        r.stopped = r.stopped || p.outcome == standing::unsettled;
    }
    std::map<std::size_t, group_assignment> by_group;
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        group_assignment &g = by_group[s.payments[k].group];
        g.group = s.payments[k].group;
        g.payments.push_back(k);
    }
    for (auto &[number, g] : by_group) {
        assign(s, r, g);
        // An assignment cut short by the stop is unsettled as a payment is.
        r.stopped = r.stopped || (g.state == assignment_state::not_settled && s.stop.stop_requested());
        r.groups.push_back(std::move(g));
    }
    return r;
}

} // namespace zeroset::cli::reconcile
