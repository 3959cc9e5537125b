/*
 * Orders, prints and exports the answers of a search made group by group. rank_groups sorts the
 * groups in place, and the text printer relies on that order when it reads the front group. Both
 * printers pass a single group's answer to the overloads for a plain answer, and the JSON takes
 * its overall status from exit_status, so the two agree.
 */
#include "grouped.h"

#include "narrowed.h"
#include "text.h"

#include <algorithm>

namespace zeroset::cli {

namespace {

int rank_of(const group_answer &g)
{
    // Tested before the outcome, because an unsearched group's `found` carries no result to read.
    if (!g.searched) {
        return 3;
    }
    switch (g.found.outcome) {
    case zeroset::status::found:
        return 0;
    case zeroset::status::stopped:
        return 1;
    case zeroset::status::none:
        return 2;
    }
    return 2;
}

} // namespace

void rank_groups(grouped_answer &g)
{
    // The stable sort is what keeps input order wherever the comparison returns false both ways.
    std::stable_sort(g.groups.begin(), g.groups.end(), [](const group_answer &a, const group_answer &b) {
        if (rank_of(a) != rank_of(b)) {
            return rank_of(a) < rank_of(b);
        }
        // The ranks are equal by now, so testing a's covers b's as well; groups without an answer
        // have no subsets to compare.
        if (rank_of(a) != 0 || a.first_rows.empty() || b.first_rows.empty()) {
            return false;
        }
        return zeroset::before(a.found.ranking, a.first_rows, b.first_rows);
    });
}

int exit_status(const grouped_answer &g) noexcept
{
    const auto any = [&g](zeroset::status s) {
        return std::any_of(g.groups.begin(), g.groups.end(),
                           [s](const group_answer &a) { return a.found.outcome == s; });
    };
    // Comes before the test for an answer: one group found and another stopped gives 3, not 0.
    // With no groups at all the result is 1.
    if (any(zeroset::status::stopped) ||
        std::any_of(g.groups.begin(), g.groups.end(), [](const group_answer &a) { return !a.searched; })) {
        return 3;
    }
    return any(zeroset::status::found) ? 0 : 1;
}

void print_text(std::ostream &out, const grouped_answer &g)
{
    // Returning here also guarantees that the front() below has an element.
    if (g.groups.empty()) {
        out << "No rows to group by " << g.column << ".\n";
        return;
    }
    const auto searched =
        std::find_if(g.groups.begin(), g.groups.end(), [](const group_answer &a) { return a.searched; });
    if (searched != g.groups.end()) {
        // How the rows were read, once for every group; which rows each
        // group kept, with each.
        answer read = searched->found;
        // Works on a copy, so each group's own kept rows are still there to print in the loop.
        read.read.kept.reset();
        print_reading(out, read);
        out << narrowing_lines(read);
    }
    const auto with =
        static_cast<std::size_t>(std::count_if(g.groups.begin(), g.groups.end(), [](const group_answer &a) {
            return a.found.outcome == zeroset::status::found;
        }));
    // Used only when more than one group has an answer; after rank_groups the front group is then
    // one of them, so its ranking is the one that was applied.
    const bool fewest = g.groups.front().found.ranking == zeroset::order::fewest;
    out << g.groups.size() << (g.groups.size() == 1 ? " group" : " groups") << " by " << g.column
        << ", each searched apart (every statement of a group is of its rows); " << with << " with an answer"
        << (with > 1
                ? std::string(", ranked by their first subsets, ") + (fewest ? "fewest rows first" : "smallest first")
                : std::string())
        << ".\n";
    for (std::size_t k = 0; k < g.groups.size(); ++k) {
        out << "\n== Group " << k + 1 << " of " << g.groups.size() << ": " << quote_value(g.groups[k].value) << " ==\n";
        if (!g.groups[k].searched) {
            out << "Not searched: the run was stopped before this group's turn; search it alone with --where.\n";
            continue;
        }
        answer shown = g.groups[k].found;
        // Said once above for every group.
        shown.read.style.mark_detected = false;
        shown.read.style.decimals_detected = false;
        shown.read.dates.reset();
        print_text(out, shown);
    }
}

nlohmann::ordered_json to_json(const grouped_answer &g)
{
    // Made an array explicitly, so that no groups gives [] rather than null.
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto &a : g.groups) {
        nlohmann::ordered_json item;
        // Text that is not UTF-8 goes as JSON can hold it, written \\xHH.
        item["group"] = valid_utf8(a.value) ? a.value : printable(a.value);
        item["searched"] = a.searched;
        item["answer"] = a.searched ? to_json(a.found) : nlohmann::ordered_json(nullptr);
        groups.push_back(std::move(item));
    }
    const int status = exit_status(g);
    nlohmann::ordered_json j = {{"zeroset", json_version}};
    j["group_by"] = g.column;
    j["status"] = status == 0 ? "found" : status == 1 ? "none" : "stopped";
    // False as soon as one group was stopped or skipped, even if others have answers; "none" still
    // counts as proven.
    j["proven"] = status != 3;
    j["groups"] = std::move(groups);
    return j;
}

} // namespace zeroset::cli
