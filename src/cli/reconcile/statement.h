// A bank statement against a ledger: for each payment, the fewest invoices
// among its candidates that add up to it (or, with a tolerance, the nearest
// sum within it), whether that is the only way, and an assignment of
// invoices to payments in which each invoice is used once.
// Nothing here reads files or options: the command hands in amounts and the
// candidates of each payment, and shows what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>
#include <zeroset/zeroset.hpp>

namespace zeroset::cli::reconcile {

// The most subsets of one payment listed for the assignment of its group:
// with more, the payment is ambiguous all the same, but its group is not
// assigned exactly.
inline constexpr std::size_t max_answers = 64;
// The most steps of the search for an assignment of one group; past them its
// group is said to have too many combinations to assign exactly.
inline constexpr std::size_t max_assignment_steps = 10'000'000;

struct payment {
    std::int64_t amount = 0;
    std::size_t group = 0; // its group: statement::groups[group]
    // Its candidates, when fewer than its group's (a date window):
    // statement::windows[*window]; otherwise the whole group.
    std::optional<std::size_t> window;
};

struct statement {
    std::vector<std::int64_t> ledger; // the invoices' amounts, in whole units
    // Each group's invoices (indices into ledger, ascending); the groups are
    // disjoint, so that an invoice is a candidate of one group's payments only.
    std::vector<std::vector<std::size_t>> groups;
    // Candidates narrower than a group (indices into ledger, ascending), each
    // within the group of the payments that name it; payments of one window
    // and one amount are searched once.
    std::vector<std::vector<std::size_t>> windows;
    std::vector<payment> payments;
    std::size_t max_rows = 3;
    // Sums within this band about each payment count as its answers, ranked
    // by their difference from it first, then by fewest rows; nullopt: the
    // payment's amount exactly. Every statement below is then of the band:
    // "only" is the one subset within it, the assignment picks one subset
    // within it per payment.
    std::optional<zeroset::band> tolerance;
    int threads = 0; // 0: every hardware thread
    // Bytes that the tables of all the payments searched at once may take,
    // shared out among them; 0: zeroset::default_memory_budget().
    std::size_t memory_budget = 0;
    std::stop_token stop;
    // Told of each payment as its standing is settled, from the searching
    // threads one at a time (for a progress report).
    std::function<void(std::size_t)> settled;
};

enum class standing {
    only,      // exactly one subset of up to max_rows candidates adds up (within the tolerance)
    ambiguous, // two or more do
    none,      // proven: none does
    unsettled, // stopped before it was proven
};

const char *to_string(standing s) noexcept;

struct payment_result {
    standing outcome = standing::unsettled;
    // Invoices (ledger indices, ascending) of each subset found, nearest the
    // payment first, then fewest rows, then in the library's order: the first
    // two, or, for a payment whose group the assignment chooses among, up to
    // max_answers + 1.
    std::vector<std::vector<std::size_t>> answers;
    // Per answer, its sum less the payment's amount: 0 without a tolerance.
    std::vector<std::int64_t> differences;
    // answers holds every subset of up to max_rows; when not, there are at
    // least as many as it holds.
    bool complete = false;
    // Its subsets were to be listed for the assignment, and a stop came first.
    bool listing_stopped = false;
    // The payments whose only answer shares an invoice with this one's.
    std::vector<std::size_t> conflicts;
};

enum class assignment_state {
    // The most payments that can be settled at once, each invoice used once;
    // among those choices, one of the least total difference (the sum of
    // |difference| of the answers chosen), which is 0 without a tolerance.
    exact,
    too_many,    // a payment has more than max_answers subsets, or the search passed its steps
    not_settled, // a payment of the group was stopped before it was settled
};

const char *to_string(assignment_state s) noexcept;

// The assignment of one group's invoices to its payments.
struct group_assignment {
    std::size_t group = 0;
    assignment_state state = assignment_state::not_settled;
    std::vector<std::size_t> payments; // of the group, in statement order
    // Per payment of the group: which of its answers it is given, or none.
    std::vector<std::optional<std::size_t>> chosen;
    std::size_t matched = 0; // payments given an answer
    // No other choice settles as many payments with as small a total difference.
    bool unique = false;
    std::string why; // when not exact
};

struct statement_result {
    std::vector<payment_result> payments;
    std::vector<group_assignment> groups; // the groups that have payments, by group number
    bool stopped = false;
};

// The library's refusal of one payment's search (its options, its memory),
// before any search of the statement or during one: which payment, and why.
class payment_error : public std::runtime_error {
  public:
    payment_error(std::size_t payment, const zeroset::error &cause)
        : std::runtime_error(cause.reason()), payment_(payment), kind_(cause.kind())
    {
    }
    [[nodiscard]] std::size_t payment() const noexcept { return payment_; }
    [[nodiscard]] zeroset::error_kind kind() const noexcept { return kind_; }

  private:
    std::size_t payment_;
    zeroset::error_kind kind_;
};

// Searches every payment (the library, fewest order, up to max_rows rows,
// the statement's tolerance, several payments at once), flags the
// conflicts, and assigns each group exactly. Throws payment_error for a search that the library refuses, and
// zeroset::error for a statement whose payment names no group or window, or
// a window that holds an invoice outside its payment's group.
statement_result reconcile(const statement &s);
// The same, resuming a statement stopped before: `before` holds, for each
// payment (or none), what an earlier run of this statement settled, which is
// kept and not searched again; the answer is that of an uninterrupted run.
statement_result reconcile(const statement &s, const std::vector<std::optional<payment_result>> &before);

} // namespace zeroset::cli::reconcile
