/*
 * Builds a fingerprint of a reconcile question and reads an earlier JSON answer back into one
 * optional result per payment. read_settled works from the outside in: the checksum, the command
 * and version, the fingerprint, the number of payments, then each payment's line, status and
 * subsets. The caller passes in the fingerprint, which matches when statement_fingerprint made it
 * from the same statement and decimals. Both functions take a payment's candidates from
 * candidates_of, so the question that is fingerprinted and the subsets that are checked rest on
 * the same lists. A failed check throws, and no partial result is returned.
 */
#include "statement_file.h"

#include "json_fields.h"
#include "output.h"
#include "record.h"

#include <algorithm>
#include <cstdint>

namespace zeroset::cli {

namespace {

using json = nlohmann::ordered_json;

// Picks the window's rows when payment k has a window, else those of its group. The reference
// points into s, so it must not outlive the statement.
const std::vector<std::size_t> &candidates_of(const reconcile::statement &s, std::size_t k)
{
    const reconcile::payment &p = s.payments[k];
    return p.window ? s.windows.at(*p.window) : s.groups.at(p.group);
}

} // namespace

std::string statement_fingerprint(const reconcile::statement &s, int decimals)
{
    // The question as one list of numbers, each part led by its length, for
    // the fingerprint of find's records.
    std::vector<std::int64_t> question{decimals, static_cast<std::int64_t>(s.max_rows),
                                       static_cast<std::int64_t>(s.ledger.size())};
    question.insert(question.end(), s.ledger.begin(), s.ledger.end());
    question.push_back(static_cast<std::int64_t>(s.payments.size()));
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        const auto &rows = candidates_of(s, k);
        question.push_back(s.payments[k].amount);
        // The group goes in even when a window supplies the candidates, so a change of group alone
        // gives another fingerprint.
        question.push_back(static_cast<std::int64_t>(s.payments[k].group));
        question.push_back(static_cast<std::int64_t>(rows.size()));
        for (const std::size_t i : rows) {
            question.push_back(static_cast<std::int64_t>(i));
        }
    }
    // A band is another question; the exact one stays as it was, so that its
    // answers written before resume.
    if (s.tolerance) {
        question.push_back(static_cast<std::int64_t>(s.tolerance->below));
        question.push_back(static_cast<std::int64_t>(s.tolerance->above));
    }
    // With decimals 2, max_rows 3, ledger {500, 700} and one payment of 1200 in group 0 with
    // candidates {0, 1}, the list is 2, 3, 2, 500, 700, 1, 1200, 0, 2, 0, 1. Changing the order or
    // adding a number makes every answer saved earlier unusable.
    return fingerprint(question, 0);
}

std::vector<std::optional<reconcile::payment_result>> read_settled(const std::string &path,
                                                                   const std::string &fingerprint,
                                                                   const reconcile::statement &s,
                                                                   const std::vector<std::size_t> &lines)
{
    constexpr const char *kind = "statement";
    const std::string text = read_whole_file(path, kind, false).value_or("");
    json j = parse_json_file(text, path, kind);
    const json_fields f(path, kind);
    if (!unseal(j, path, kind)) {
        f.fail("checksum", "is missing: the answer of reconcile --json carries the checksum of its content");
    }
    if (f.get(j, "command") != "reconcile" || f.number<int>(j, "zeroset") != json_version) {
        f.fail("command", "must be \"reconcile\", of version " + std::to_string(json_version));
    }
    if (f.get(j, "fingerprint") != fingerprint) {
        throw input_error(path + ": answers another statement: its fingerprint is not that of these payments " +
                          "against this ledger with these options (" + fingerprint + ")");
    }
    const json &statement = f.get(j, "statement");
    // The loop below indexes this array by payment, so its length has to be settled first.
    if (!statement.is_array() || statement.size() != s.payments.size()) {
        f.fail("statement", "must hold one entry for each of the " + std::to_string(s.payments.size()) + " payments");
    }
    std::vector<std::optional<reconcile::payment_result>> settled(s.payments.size());
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        const json &one = statement[k];
        const std::string at = "statement[" + std::to_string(k) + "].";
        // Line numbers are not part of the fingerprint. A payments file whose amounts are the same
        // but sit on other lines gets this far and is refused here. lines must have an entry for
        // each payment.
        if (f.number<std::size_t>(one, "line", at) != lines[k]) {
            f.fail(at + "line", "is not the line of payment " + std::to_string(k + 1));
        }
        const json &status = f.get(one, "status", at);
        reconcile::payment_result p;
        if (status == "unsettled") {
            // The slot stays empty, which tells the caller that this payment is still to be
            // searched.
            continue;
        }
        if (status == "only") {
            p.outcome = reconcile::standing::only;
        } else if (status == "ambiguous") {
            p.outcome = reconcile::standing::ambiguous;
        } else if (status == "none") {
            p.outcome = reconcile::standing::none;
        } else {
            f.fail(at + "status", "must be only, ambiguous, none or unsettled");
        }
        const json &subsets = f.get(one, "subsets", at);
        if (!subsets.is_array()) {
            f.fail(at + "subsets", "must be an array of subsets");
        }
        const auto &rows = candidates_of(s, k);
        for (std::size_t a = 0; a < subsets.size(); ++a) {
            const std::string field = at + "subsets[" + std::to_string(a) + "]";
            if (!subsets[a].is_array() || subsets[a].empty() || subsets[a].size() > s.max_rows) {
                f.fail(field, "must list 1 to " + std::to_string(s.max_rows) + " invoices");
            }
            std::vector<std::size_t> invoices;
            exact_sum sum = 0;
            for (std::size_t i = 0; i < subsets[a].size(); ++i) {
                const auto invoice = f.number_at<std::size_t>(subsets[a], i, field);
                // The search needs the candidates in ascending order. It also guards the ledger
                // lookup below, as an index outside the candidates stops here. Comparing with <=
                // refuses repeats: 4 after 4 fails just as 3 after 4 does.
                if (!std::binary_search(rows.begin(), rows.end(), invoice) ||
                    (!invoices.empty() && invoice <= invoices.back())) {
                    f.fail(field, "must list candidates of the payment, each once, in increasing order");
                }
                invoices.push_back(invoice);
                sum += s.ledger[invoice];
            }
            // Negative when the invoices fall short of the payment. For a payment of 1000 with
            // below 5 and above 2, sums from 995 to 1002 pass, while 994 (-6) and 1003 (+3) are
            // refused.
            const exact_sum difference = sum - s.payments[k].amount;
            const zeroset::band within = s.tolerance.value_or(zeroset::band{});
            if (difference < -static_cast<exact_sum>(within.below) ||
                difference > static_cast<exact_sum>(within.above)) {
                f.fail(field, s.tolerance ? "does not add up to the payment within the tolerance"
                                          : "does not add up to the payment");
            }
            // Nearest first, then fewest rows.
            const auto far = difference < 0 ? -difference : difference;
            if (!p.answers.empty()) {
                const exact_sum last = p.differences.back();
                const auto far_before = last < 0 ? -last : last;
                if (far < far_before) {
                    f.fail(field, "is nearer the payment than the subset before it");
                }
                // Equal distances count as a tie whatever their sign: after a subset of 3 rows
                // that is off by -1, one of 2 rows off by +1 is refused, and one of 3 or more is
                // accepted.
                if (far == far_before && invoices.size() < p.answers.back().size()) {
                    f.fail(field, "has fewer rows than the subset before it");
                }
            }
            p.answers.push_back(std::move(invoices));
            p.differences.push_back(static_cast<std::int64_t>(difference));
        }
        // A null count means that the subsets listed may not be all there are.
        p.complete = !f.get(one, "answers", at).is_null();
        const std::size_t n = p.answers.size();
        // "none" needs no subsets and "only" exactly one, both with a known count. "ambiguous"
        // needs at least two, and with a null count just two sizes are accepted: 2, or one more
        // than max_answers.
        const bool agrees = p.outcome == reconcile::standing::none ? n == 0 && p.complete
                            : p.outcome == reconcile::standing::only
                                ? n == 1 && p.complete
                                : n >= 2 && (p.complete || n == 2 || n == reconcile::max_answers + 1);
        if (!agrees || (p.complete && f.number<std::size_t>(one, "answers", at) != n)) {
            f.fail(at + "subsets", "do not agree with its status and its count");
        }
        settled[k] = std::move(p);
    }
    return settled;
}

} // namespace zeroset::cli
