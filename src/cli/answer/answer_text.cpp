/*
 * Writes an answer as plain text: how the input was read, the subsets as tables, what is proven,
 * whether another subset exists and how a stopped search can go on. print_text drives it and hands
 * answers with a tolerance to print_within, whose proof is a number of leading subsets instead of
 * a point in the search. Small helpers supply the recurring phrases, such as the scope, the size
 * bound and rows or values, so that sentences agree with each other. The answer is only read, and
 * each sentence may claim no more than its proven fields hold.
 */
#include "amount.h"
#include "forms.h"
#include "ledger.h"
#include "narrowed.h"
#include "output.h"
#include "text.h"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

namespace {

bool whole_space(const answer &a)
{
    // Starting above the first mask of the space counts as resumed: a space of 1 .. 63 searched
    // from 1 is whole, searched from 17 it is not. One shard of several is not whole either, even
    // when searched from its start.
    const bool resumed = a.searched_from && a.space && *a.searched_from > a.space->first;
    return a.part.of == 1 && !resumed;
}

// "row" or "rows" for a table, "value" or "values" for a list of amounts.
std::string unit(const answer &a, std::size_t n)
{
    return std::string(a.rows_word ? "row" : "value") + (n == 1 ? "" : "s");
}

// "3 rows"
std::string many(const answer &a, std::size_t n)
{
    return std::to_string(n) + " " + unit(a, n);
}

// "of the 6 values", and where only part of the space was searched, which part.
std::string scope(const answer &a)
{
    std::string text = "of the " + many(a, a.values) + (a.read.kept ? " kept" : "");
    // Residues are named only where part of them was searched, by a shard or by a start above the
    // first one. Searched from 8 with a last residue of 15 of 16, shard 2 of 2 reads "in residues
    // 8 .. 15 of 16 (shard 2 of 2)". This returns before the mask range, so a scope names residues
    // or masks 'from .. to', not both.
    if (a.residues && (a.part.of > 1 || a.residues->searched_from > a.residues->range.first)) {
        const residue_part &r = *a.residues;
        text += " in residues " + std::to_string(r.searched_from) + " .. " + std::to_string(r.range.last) + " of " +
                std::to_string(r.count());
        // The masks below 2^ordered_bits go before residue 0, so a search that started at a later
        // residue must not claim them.
        if (r.holds_ordered_pass() && r.searched_from == 0) {
            text += " and the masks below 2^" + std::to_string(r.ordered_bits);
        }
        if (a.part.of > 1) {
            text += " (shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + ")";
        }
        return text;
    }
    if (!whole_space(a) && a.space) {
        const std::uint64_t from = a.searched_from.value_or(a.space->first);
        text += " among masks " + std::to_string(from) + " .. " + std::to_string(a.space->last);
        if (a.part.of > 1) {
            text += " (shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + ")";
        }
    }
    return text;
}

// The columns a terminal gives a text: one for each character, not for each
// byte of its UTF-8.
std::size_t width_of(std::string_view text)
{
    return utf8_characters(text);
}

// An amount as the ledger writes its decimal mark: the text output speaks
// the ledger's language; JSON keeps the point.
std::string shown_amount(const answer &a, std::int64_t v)
{
    std::string text = format_amount(v, a.decimals);
    if (a.read.style.mark == decimal_mark::comma) {
        std::replace(text.begin(), text.end(), '.', ',');
    }
    return text;
}

// An amount of component k (0 the first) as its column writes it.
std::string shown_amount(const answer &a, std::size_t k, std::int64_t v)
{
    if (k == 0) {
        return shown_amount(a, v);
    }
    const answer_component &c = a.more.at(k - 1);
    std::string text = format_amount(v, c.decimals);
    if (c.mark == decimal_mark::comma) {
        std::replace(text.begin(), text.end(), '.', ',');
    }
    return text;
}

// The name each component's column goes by, with several: the header's,
// else its number among them.
std::vector<std::string> component_names(const answer &a)
{
    // Entry k of a.more is number k + 2 of a line, so three columns without names are called "1",
    // "2" and "3".
    std::vector<std::string> names{a.column.empty() ? "1" : a.column};
    for (std::size_t k = 0; k < a.more.size(); ++k) {
        names.push_back(a.more[k].name.empty() ? std::to_string(k + 2) : a.more[k].name);
    }
    return names;
}

// Amounts of every component: "net 100.00, vat 19.00" by the columns'
// names, "(299, 217, 257)" for a plain list or a system.
std::string components_text(const answer &a, const std::vector<std::int64_t> &amounts)
{
    // The first column's name decides for all: without it the amounts go in brackets and no name
    // is shown. When it is there, a later column without a name falls back to its number.
    const bool named = !a.column.empty();
    const std::vector<std::string> names = component_names(a);
    std::string text = named ? "" : "(";
    for (std::size_t k = 0; k < amounts.size(); ++k) {
        text += (k == 0 ? "" : ", ") + (named ? names[k] + " " : std::string()) + shown_amount(a, k, amounts[k]);
    }
    return text + (named ? "" : ")");
}

// The target as the answer says it: each component's, with several.
std::string target_text(const answer &a)
{
    if (a.more.empty()) {
        return shown_amount(a, a.target);
    }
    std::vector<std::int64_t> targets{a.target};
    for (const auto &c : a.more) {
        targets.push_back(c.target);
    }
    return components_text(a, targets);
}

// A subset's sum less the target: "+0.50", "-0.50", "0.00".
std::string difference_text(const answer &a, const found_subset &s)
{
    const std::int64_t d = s.sum - a.target;
    // A negative amount brings its own minus, so only a plus is added, and zero has no sign.
    return (d > 0 ? "+" : "") + shown_amount(a, d);
}

std::string right(const std::string &text, std::size_t width)
{
    const std::size_t w = width_of(text);
    // A text wider than its column is kept whole. The comparison also keeps the unsigned
    // subtraction from wrapping round to a huge number of spaces.
    return std::string(width > w ? width - w : 0, ' ') + text;
}

std::string left(const std::string &text, std::size_t width)
{
    const std::size_t w = width_of(text);
    return text + std::string(width > w ? width - w : 0, ' ');
}

// A text of the input on lines of its own, each indented like the table.
void print_indented(std::ostream &out, std::string_view text)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line `end` is npos, and npos - start is still more than what remains, so
        // substr takes the rest. A text that ends in a newline gives one more line holding only
        // the indent.
        out << "  " << text.substr(start, end - start) << "\n";
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

void print_subset(std::ostream &out, const answer &a, const found_subset &s)
{
    // One label keeps the heading "label"; several go by their columns' names.
    std::size_t labels = a.label_keys.size();
    // Rows may carry more labels than there are known column names, so the longest row sets the
    // number of columns. Since `labels` starts at the size of label_keys and only grows, the copy
    // into `headings` below fits, and columns without a name keep "label".
    for (const auto &r : s.rows) {
        labels = std::max(labels, r.source.labels.size());
    }
    std::vector<std::string> headings(labels, "label");
    if (labels > 1) {
        std::copy(a.label_keys.begin(), a.label_keys.end(), headings.begin());
    }
    const auto label_of = [](const chosen_row &r, std::size_t k) {
        return k < r.source.labels.size() ? r.source.labels[k] : std::string();
    };
    // A system's values are its unknowns, by their number; a row's amounts
    // stand in a column for each component.
    const auto place_of = [&a](const chosen_row &r) { return std::to_string(a.system ? r.index + 1 : r.source.line); };
    const std::vector<std::string> values_headings =
        a.more.empty() ? std::vector<std::string>{"value"} : component_names(a);
    const auto text_of = [](const chosen_row &r, std::size_t k) {
        return k == 0 ? r.source.text : r.source.more_texts.at(k - 1);
    };
    // 4 and 1 are the lengths of the headings "line" and "x", the least width the column can have;
    // the 5 below is that of "value".
    std::size_t line_width = a.system ? 1 : 4;
    std::vector<std::size_t> label_widths(labels);
    std::vector<std::size_t> value_widths;
    value_widths.reserve(values_headings.size());
    for (const auto &h : values_headings) {
        value_widths.push_back(std::max<std::size_t>(a.more.empty() ? 5 : 1, width_of(h)));
    }
    for (std::size_t k = 0; k < labels; ++k) {
        label_widths[k] = width_of(headings[k]);
    }
    // All widths are settled before anything is written, because the headings go out first and
    // have to fit the widest row. Line numbers 7 and 12345 make that column 5 wide.
    for (const auto &r : s.rows) {
        line_width = std::max(line_width, place_of(r).size());
        for (std::size_t k = 0; k < labels; ++k) {
            label_widths[k] = std::max(label_widths[k], width_of(label_of(r, k)));
        }
        for (std::size_t k = 0; k < value_widths.size(); ++k) {
            value_widths[k] = std::max(value_widths[k], width_of(text_of(r, k)));
        }
    }
    out << "  " << right(a.system ? "x" : "line", line_width) << "  ";
    for (std::size_t k = 0; k < labels; ++k) {
        out << left(headings[k], label_widths[k]) << "  ";
    }
    for (std::size_t k = 0; k < value_widths.size(); ++k) {
        out << (k == 0 ? "" : "  ") << right(values_headings[k], value_widths[k]);
    }
    out << "\n";
    for (const auto &r : s.rows) {
        out << "  " << right(place_of(r), line_width) << "  ";
        for (std::size_t k = 0; k < labels; ++k) {
            out << left(label_of(r, k), label_widths[k]) << "  ";
        }
        for (std::size_t k = 0; k < value_widths.size(); ++k) {
            out << (k == 0 ? "" : "  ") << right(text_of(r, k), value_widths[k]);
        }
        out << "\n";
    }
    // With several columns the sums come from s.sums, which holds the first column's sum too;
    // s.sum alone would show only that one.
    if (a.more.empty()) {
        out << "  sum " << shown_amount(a, s.sum);
    } else {
        out << "  sums " << components_text(a, s.sums);
    }
    if (a.tolerance) {
        out << ", difference " << difference_text(a, s);
    }
    if (s.mask) {
        out << ", mask " << *s.mask << " (" << hex(*s.mask) << ")";
    }
    out << "\n";
    if (a.show_rows) {
        if (!a.shown_header.empty()) {
            print_indented(out, a.shown_header);
        }
        for (const auto &r : s.rows) {
            print_indented(out, r.shown);
        }
    }
}

// Subsets [begin, end) of the answer, numbered among all of them.
void print_subsets(std::ostream &out, const answer &a, std::size_t begin, std::size_t end)
{
    for (std::size_t k = begin; k < end; ++k) {
        // The number is the place in the whole answer, so a list printed in two calls counts on: 2
        // proven subsets of 5 are #1 and #2, and the second call begins at #3. An answer with one
        // subset gets no number.
        if (a.subsets.size() > 1) {
            out << "#" << k + 1 << "\n";
        }
        print_subset(out, a, a.subsets[k]);
    }
}

void print_subsets(std::ostream &out, const answer &a)
{
    print_subsets(out, a, 0, a.subsets.size());
}

// How many of a stopped answer's subsets (increasing) lie below its proven
// point: every mask below it was searched, so those are proven the smallest,
// by the one rule of what a point proves.
std::size_t proven_count(const answer &a)
{
    if (!a.proven_below) {
        return 0;
    }
    std::size_t count = 0;
    // The count ends at the first subset that has no mask or is not proven, so it is always an
    // unbroken run from the start. print_text relies on that when it splits the list in two at
    // this number. With masks 5, 9 and 40 and every mask below 10 searched, the first two count.
    while (count < a.subsets.size() && a.subsets[count].mask &&
           zeroset::first_proven(count + 1, count + 1, *a.subsets[count].mask, *a.proven_below)) {
        ++count;
    }
    return count;
}

std::string shard_list(const answer &a)
{
    std::string list;
    for (const auto part : a.stopped_shards) {
        list += (list.empty() ? "" : ", ") + std::to_string(part);
    }
    return list;
}

// The lines of a subset, for a mention of it: "lines 3, 9 and 12"; a
// system's unknowns by their number: "x3, x9 and x12".
std::string lines_of(const answer &a, const found_subset &s)
{
    std::string text = a.system ? "" : s.rows.size() == 1 ? "line " : "lines ";
    for (std::size_t k = 0; k < s.rows.size(); ++k) {
        text += (k == 0                   ? ""
                 : k + 1 == s.rows.size() ? " and "
                                          : ", ") +
                (a.system ? "x" + std::to_string(s.rows[k].index + 1) : std::to_string(s.rows[k].source.line));
    }
    return text;
}

// "of up to 5 rows": the bound on the size, when there is one.
std::string bound(const answer &a)
{
    return a.max_rows == 0 ? std::string() : " of up to " + many(a, a.max_rows);
}

// What is proven of an answer found in the fewest order: the size of its
// first subset is the least, and those shown come first in that order.
void print_fewest_proof(std::ostream &out, const answer &a, const std::string &target)
{
    // front() needs at least one subset; print_text calls this only under the status found.
    const std::size_t least = a.subsets.front().indices.size();
    out << "Proven: ";
    // With a least size of 1 there is no smaller size to rule out, so the clause is dropped.
    if (least > 1) {
        out << "no subset of fewer than " << many(a, least) << " adds up to " << target << "; ";
    }
    if (a.subsets.size() == 1) {
        // Reaching the limit leaves later subsets unsearched, so the sentence vouches only for
        // those shown. The last branch, with fewer subsets than were asked for, may say that the
        // whole scope was searched.
        out << "of the subsets of " << many(a, least) << ", this is the smallest.\n";
    } else if (a.subsets.size() == a.limit) {
        out << "these are the first " << a.subsets.size() << ", fewest " << unit(a, 2)
            << " first and the smallest first among as many.\n";
    } else {
        out << "every subset" << bound(a) << " " << scope(a) << " was searched.\n";
    }
}

// "4 rows", "4 or 5 rows", "4 to 7 rows".
std::string sizes_text(const answer &a, std::size_t from, std::size_t to)
{
    if (from == to) {
        return many(a, to);
    }
    return std::to_string(from) + (to == from + 1 ? " or " : " to ") + many(a, to);
}

// How far a search for one more subset went that ended before settling it,
// the answer being proven: what it ruled out, and what it did not reach.
void print_cut_short(std::ostream &out, const answer &a, const std::string &target)
{
    out << "Whether another subset adds up was checked only in part: ";
    if (a.proven_size) {
        const zeroset::size_point p = *a.proven_size;
        // k is the size of the last subset shown, where the search for one more begins to matter.
        // With k = 3 and a point of size 5, top 20, the text is "no other subset of 3 or 4 rows,
        // nor of 5 rows within the first 20 rows". With the point at size 3, top 20, only the
        // second part is said, and at size 3, top 0, nothing is ruled out and the clause is left
        // out.
        const std::size_t k = a.subsets.back().indices.size();
        std::string ruled_out;
        if (p.size > k) {
            ruled_out = "no other subset of " + sizes_text(a, k, p.size - 1);
        }
        if (p.top > 0 && p.size >= k) {
            ruled_out += (ruled_out.empty() ? "no other subset of " : ", nor of ") + many(a, p.size) +
                         " within the first " + many(a, p.top);
        }
        if (!ruled_out.empty()) {
            out << ruled_out << " adds up to " << target << "; ";
        }
        if (a.resume_needs_memory) {
            out << "subsets of " << many(a, p.size) << " and more were not checked: their tables do not fit the "
                << "memory budget.\n";
        } else {
            out << "the rest was not checked before the search stopped.\n";
        }
        return;
    }
    // proven_below is the first mask not covered, and masks are counted from 1 here, so a point of
    // 1 rules out nothing and is not mentioned.
    if (a.proven_below && *a.proven_below > 1) {
        out << "no other subset below mask " << *a.proven_below << " (" << hex(*a.proven_below) << ") adds up to "
            << target << "; ";
    }
    out << "the masks from there on were not checked before the search stopped.\n";
}

// Whether another subset adds up, and what it cost to know.
void print_next(std::ostream &out, const answer &a, const std::string &target)
{
    const next_said said = said_of_next(a);
    // A count answers the question by itself, so this returns before any remark about another
    // subset; said_of_next gives `nothing` for such an answer as well.
    if (a.count) {
        // In the fewest order the count is of the answer's size: saying so
        // keeps one subset of it from reading as the only one.
        const bool of_one_size = a.ranking == zeroset::order::fewest && a.counted_sizes && !a.subsets.empty() &&
                                 a.counted_sizes->least == a.counted_sizes->most;
        if (*a.count == ~std::uint64_t{0}) {
            out << "At least " << *a.count << " (2^64 - 1)"; // the count is held there
        } else {
            out << *a.count;
        }
        out << (*a.count == 1 ? " subset" : " subsets");
        if (of_one_size) {
            const std::size_t k = a.counted_sizes->least;
            out << " of " << many(a, k) << (*a.count == 1 ? " adds up to " : " add up to ") << target
                << ": the count is of " << many(a, k) << ", the fewest";
            // Names the sizes the count leaves out. A fewest size of 3 with max_rows 5 gives
            // "subsets of 4 or 5 rows were not counted"; with max_rows 3 no size is left and
            // nothing is added.
            if (a.max_rows == 0) {
                out << "; larger subsets were not counted";
            } else if (k < a.max_rows) {
                out << "; subsets of " << sizes_text(a, k + 1, a.max_rows) << " were not counted";
            }
            out << ".\n";
        } else {
            out << (*a.count == 1 ? " adds up to " : " add up to ") << target << " in all.\n";
        }
        return;
    }
    const std::string them = a.subsets.size() == 1 ? "It is the only subset" : "They are the only subsets";
    // said_of_next gives `another` only when next.subset is set, which is what allows the
    // dereference below. With a limit of 3 the further subset is the fourth, so the hint says
    // --limit 4.
    if (said == next_said::another) {
        out << "Not the only " << (a.subsets.size() == 1 ? "one" : "ones") << ": another subset" << bound(a)
            << " also adds up to " << target << " (" << lines_of(a, *a.next.subset) << "; --limit " << a.limit + 1
            << " shows it).\n";
    } else if (said == next_said::only) {
        out << them << bound(a) << " that " << (a.subsets.size() == 1 ? "adds" : "add") << " up to " << target
            << " (checked by searching for one more).\n";
    } else if (said == next_said::cut_short) {
        print_cut_short(out, a, target);
    } else if (said == next_said::not_checked) {
        out << "Whether another subset adds up was not checked: " << a.next.why_not << ".\n";
    }
}

// Where a stopped search by size stands, and how to go on from there.
void print_size_point(std::ostream &out, const answer &a, const std::string &target)
{
    const zeroset::size_point p = *a.proven_size;
    // The point has two parts: all sizes below p.size, and size p.size within the first p.top
    // values. Size 4, top 10 reads "no subset of fewer than 4 rows adds up to T, nor any of 4 rows
    // within the first 10 rows". Size 1, top 10 keeps only the second part and so has to name the
    // target there. Size 1, top 0 proves nothing and prints no sentence.
    if (p.size > 1 || p.top > 0) {
        out << "Proven: ";
        if (p.size > 1) {
            out << "no subset of fewer than " << many(a, p.size) << " adds up to " << target;
        }
        if (p.top > 0) {
            out << (p.size > 1 ? ", nor any of " : "no subset of ") << many(a, p.size) << " within the first "
                << many(a, p.top) << (p.size > 1 ? "" : std::string(" adds up to ") + target);
        }
        out << ".\n";
    }
    if (a.resume_needs_memory) {
        // Resuming there within the same budget would only be refused.
        out << "Subsets of " << many(a, p.size) << " and more were not searched: their tables do not fit the memory "
            << "budget. To go on, raise it (--memory) and add: --resume-from "
            << zeroset::to_string(zeroset::cursor::size(p)) << "\n";
        return;
    }
    out << "To continue, add: --resume-from " << zeroset::to_string(zeroset::cursor::size(p)) << "\n";
}

// How a stopped search with a checkpoint goes on. The bitset engine keeps
// no progress: its checkpoint holds an answer only once it has one.
void print_checkpoint_hint(std::ostream &out, const answer &a)
{
    if (a.engine == "dp") {
        out << "To continue, run the same command again: it starts over, as a search by dp keeps nothing in "
            << a.checkpoint << " before its end.\n";
    } else {
        out << "To continue, run the same command again: " << a.checkpoint << " holds what is proven.\n";
    }
}

// Where a stopped search by the quarters engine stands, and how to go on.
void print_residue_point(std::ostream &out, const answer &a)
{
    const residue_part &r = *a.residues;
    // range.last is included in the range, hence the + 1: residues 0 .. 15 of 16 are the whole.
    const bool whole = r.range.first == 0 && r.range.last + 1 == r.count();
    // While r.proven is unset no residue can be claimed, only the masks that go before them, and
    // those only up to proven_below: a point of 65 reads "masks 1 .. 64".
    if (!r.proven) {
        if (r.holds_ordered_pass() && a.proven_below && *a.proven_below > 1) {
            out << "Searched completely: masks 1 .. " << *a.proven_below - 1 << " (" << hex(*a.proven_below - 1)
                << ") of the masks below 2^" << r.ordered_bits << ", which go first; no residue yet.\n";
        } else {
            out << "Nothing was searched completely.\n";
        }
    } else {
        out << "Searched completely: ";
        if (r.holds_ordered_pass()) {
            out << "the masks below 2^" << r.ordered_bits << ", and ";
        }
        // r.proven is the first residue not yet covered, so from 2 with proven at 5 the text is
        // "residues 2 .. 4". When both are equal none was finished, and a range would end before
        // it starts.
        if (*r.proven > r.searched_from) {
            out << "residues " << r.searched_from << " .. " << *r.proven - 1;
        } else {
            out << "no residue";
        }
        out << " of the " << r.count();
        if (!whole) {
            out << " (this part holds " << r.range.first << " .. " << r.range.last << ")";
        }
        out << ".\n";
    }
    // The order of these cases matters. A merge can only be completed by running the named shards
    // again, a checkpoint already holds the point, and without a proven residue there is no number
    // to resume from. Only the last case dereferences r.proven, after the one before it has ruled
    // out its absence.
    if (a.engine == "merge") {
        out << "To finish, run shard(s) " << shard_list(a) << " again and merge again.\n";
    } else if (!a.checkpoint.empty()) {
        out << "To continue, run the same command again: " << a.checkpoint << " holds what is proven.\n";
    } else if (!r.proven) {
        out << "To continue, run the same command again: a search stopped before its first residue starts over.\n";
    } else {
        out << "To continue, add: --resume-from " << zeroset::to_string(zeroset::cursor::residue(*r.proven)) << "\n";
    }
}

// "within 5.00 of 100.00", "up to 5.00 above 100.00", "from 2.00 below to 5.00 above 100.00".
std::string band_text(const answer &a)
{
    const zeroset::band b = *a.tolerance;
    const std::string target = shown_amount(a, a.target);
    const auto amount = [&a](std::uint64_t u) { return shown_amount(a, static_cast<std::int64_t>(u)); };
    // Equal sides are tested first, so a band of zero on both sides reads "within 0.00 of" the
    // target and does not fall into the one-sided wordings below.
    if (b.below == b.above) {
        return "within " + amount(b.above) + " of " + target;
    }
    if (b.below == 0) {
        return "up to " + amount(b.above) + " above " + target;
    }
    if (b.above == 0) {
        return "up to " + amount(b.below) + " below " + target;
    }
    return "from " + amount(b.below) + " below to " + amount(b.above) + " above " + target;
}

// The answer of a search of the sums near the target: ranked by the
// difference first, proven as a count of first subsets.
void print_within(std::ostream &out, const answer &a)
{
    const std::string band = band_text(a);
    const std::size_t count = a.subsets.size();
    const bool fewest = a.ranking == zeroset::order::fewest;
    const std::string then = fewest ? "then fewest " + unit(a, 2) + ", then the smallest" : "then the smallest";
    const std::string among = fewest ? "fewest " + unit(a, 2) + " first, then the smallest" : "the smallest first";
    switch (a.outcome) {
    case zeroset::status::found:
        // Three cases decide the wording here and again for the proof. One subset with a limit of
        // 1 is the nearest. As many as the limit are the first ones, and more may follow. Fewer
        // than the limit means the search ran out of subsets, so they are the only ones.
        if (count == 1 && a.limit == 1) {
            out << "The nearest subset " << scope(a) << " whose sum lies " << band << ":\n";
        } else if (count == a.limit) {
            out << "The first " << count << " subsets" << bound(a) << " " << scope(a) << " whose sums lie " << band
                << ", nearest first, " << then << ":\n";
        } else {
            out << "The only " << (count == 1 ? std::string("subset") : std::to_string(count) + " subsets") << bound(a)
                << " " << scope(a) << " whose " << (count == 1 ? "sum lies " : "sums lie ") << band << " (" << a.limit
                << " were asked for):\n";
        }
        print_subsets(out, a);
        if (count == 1 && a.limit == 1) {
            out << "Proven: no subset" << bound(a) << " " << scope(a) << " comes nearer to "
                << shown_amount(a, a.target) << ", and none as near comes before it (" << among << ").\n";
        } else if (count == a.limit) {
            out << "Proven: these are the first " << count << ", nearest first, " << then << ".\n";
        } else {
            out << "Proven: every subset" << bound(a) << " " << scope(a) << " was searched.\n";
        }
        if (a.next.exists) {
            out << (*a.next.exists ? "Another subset's sum also lies " + band + ": " + lines_of(a, *a.next.subset) +
                                         ", difference " + difference_text(a, *a.next.subset) + ".\n"
                                   : "No other subset's sum lies " + band + ".\n");
        } else if (a.next.cut_short) {
            out << "Whether another subset's sum lies " << band << " was not settled before the search stopped.\n";
        } else if (!a.next.why_not.empty()) {
            out << "Whether another subset's sum lies " << band << " was not checked: " << a.next.why_not << ".\n";
        }
        break;
    case zeroset::status::none:
        out << "No subset" << bound(a) << " " << scope(a) << " has a sum " << band << ".\n";
        out << "Proven: every subset" << bound(a) << " " << scope(a) << " was searched.\n";
        break;
    case zeroset::status::stopped:
        out << "Stopped after " << format_seconds(a.seconds) << ", before the answer was proven.\n";
        // proven_first splits the list: with 5 subsets and 2 proven, the first call prints #1 and
        // #2 under the proven heading and the second prints #3 to #5 as merely found. With none
        // proven, everything goes under the second heading.
        if (a.proven_first > 0) {
            out << "The first "
                << (a.proven_first == 1 ? std::string("subset") : std::to_string(a.proven_first) + " subsets")
                << ", proven: no nearer subset lies " << band << ":\n";
            print_subsets(out, a, 0, a.proven_first);
        }
        if (count > a.proven_first) {
            out << "Found beyond them (each lies " << band << "; nearer ones are not ruled out):\n";
            print_subsets(out, a, a.proven_first, count);
        }
        out << "A search with a tolerance resumes nowhere: run it again with more time.\n";
        break;
    }
}

std::string how(const answer &a)
{
    std::ostringstream out;
    // A merge reports only the number of its records; the engine, plan and time below describe a
    // single search.
    if (a.engine == "merge") {
        out << "Merged from " << a.records << (a.records == 1 ? " record" : " records");
        return out.str();
    }
    out << "Searched by " << a.engine;
    // The plan is optional, and without it neither the way the work was split nor the number of
    // threads is said.
    if (a.plan) {
        if (a.plan->method == zeroset::engine::mitm) {
            out << " (" << a.plan->low_bits << " low + " << a.plan->high_bits << " high bits)";
        } else if (a.plan->method == zeroset::engine::quarters) {
            // The residue count is a power of two: residue_bits of 10 gives 1024. The shift is
            // done on a 64-bit one, as shifting a plain int that far would overflow from 31 bits
            // on.
            out << " (quarters of " << a.plan->quarter_sizes[0] << ", " << a.plan->quarter_sizes[1] << ", "
                << a.plan->quarter_sizes[2] << " and " << a.plan->quarter_sizes[3] << " values, "
                << (std::uint64_t{1} << a.plan->residue_bits) << " residues)";
        }
        out << " on " << a.plan->threads << (a.plan->threads == 1 ? " thread" : " threads");
    }
    out << " in " << format_seconds(a.seconds);
    return out.str();
}

} // namespace

void print_reading(std::ostream &out, const answer &a)
{
    const reading &r = a.read;
    // Detected decimals matter only above 0, and a detected mark only when it is a comma. Whole
    // amounts read in the plain way therefore open no "Read" sentence.
    const bool decimals = r.style.decimals_detected && r.style.decimals > 0;
    const bool comma = r.style.mark_detected && r.style.mark == decimal_mark::comma;
    const std::size_t shown = r.shown_cells;
    const bool how = decimals || comma || !r.encoding.empty() || r.header_line != 0 || shown > 0;
    std::string meaning = ledger_said(r);
    // A further column read otherwise than the first says how, as a column
    // of its own would.
    for (std::size_t k = 0; k < a.more.size(); ++k) {
        const answer_component &c = a.more[k];
        // Compared with the style of the first column, which the main sentence describes. Entry k
        // of a.more is number k + 2 of each line.
        if (c.decimals != r.style.decimals || c.mark != r.style.mark) {
            const std::string which =
                c.name.empty() ? "Number " + std::to_string(k + 2) + " of each line" : "Column \"" + c.name + "\"";
            meaning += std::string(meaning.empty() ? "" : " ") + which + " with " + std::to_string(c.decimals) +
                       (c.decimals == 1 ? " decimal" : " decimals") + " and " +
                       (c.mark == decimal_mark::comma ? "a decimal comma." : "a decimal point.");
        }
    }
    // With nothing notable in the reading and no meaning to explain, not even an empty line is
    // written.
    if (!how && meaning.empty()) {
        return;
    }
    if (how) {
        out << "Read";
        if (!r.encoding.empty()) {
            out << " as " << r.encoding << " text";
        }
        if (r.header_line != 0) {
            out << " from the header on line " << r.header_line;
        }
        if (decimals || comma) {
            out << (r.encoding.empty() && r.header_line == 0 ? "" : ",") << " with ";
            if (decimals) {
                out << r.style.decimals << (r.style.decimals == 1 ? " decimal" : " decimals");
            }
            // A detected point is named here too, although it would not have opened this clause by
            // itself: two decimals and a point give "2 decimals and a decimal point".
            if (r.style.mark_detected) {
                out << (decimals ? " and " : "")
                    << (r.style.mark == decimal_mark::comma ? "a decimal comma" : "a decimal point");
            }
            out << ", as " << (a.column.empty() ? std::string("the values show") : "column \"" + a.column + "\" shows");
        }
        if (shown > 0) {
            // `said` tells whether the sentence already has a part, and so whether "; " or a space
            // comes next. The column is named here only if the clause on decimals has not just
            // named it.
            const bool said = decimals || comma || !r.encoding.empty() || r.header_line != 0;
            out << (said ? "; " : " ") << shown << (shown == 1 ? " cell" : " cells")
                << (decimals || comma || a.column.empty() ? "" : " of column \"" + a.column + "\"") << " (line "
                << r.first_shown_line << (shown == 1 ? "" : " and " + std::to_string(shown - 1) + " more")
                << (shown == 1 ? ") as its number format shows it, not as it stores it"
                               : ") as their number format shows them, not as they store them")
                << " (--stored-values reads that)";
        }
        // The meaning follows on the same line, so the space is written only when there is one.
        // Without the "Read" sentence the meaning stands alone.
        out << "." << (meaning.empty() ? "" : " ");
    }
    out << meaning << "\n";
}

void print_text(std::ostream &out, const answer &a)
{
    print_reading(out, a);
    out << narrowing_lines(a);
    // A tolerance changes both the ranking and the proof, so such answers leave here. Everything
    // below speaks of subsets that add up to the target exactly.
    if (a.tolerance) {
        print_within(out, a);
        out << how(a) << ".\n";
        return;
    }
    const std::string target = target_text(a);
    const std::size_t count = a.subsets.size();
    const bool fewest = a.ranking == zeroset::order::fewest;
    switch (a.outcome) {
    case zeroset::status::found:
        // The branches go from the narrowest case to the widest, so their order matters. With 3
        // subsets and a limit of 3 the heading is "The 3 smallest subsets", as more may exist;
        // with a limit of 5 it is "The only 3 subsets". The fewest order has headings of its own
        // only when the limit was reached and shares the "only" headings otherwise.
        if (fewest && count == 1 && a.limit == 1) {
            out << "The fewest " << unit(a, 2) << " of the " << a.values << (a.read.kept ? " kept" : "")
                << " that add up to " << target << ":\n";
        } else if (fewest && count == a.limit) {
            out << "The first " << count << " subsets" << bound(a) << " " << scope(a) << ", fewest " << unit(a, 2)
                << " first, that add up to " << target << ":\n";
        } else if (count == 1 && a.limit == 1) {
            out << "The smallest subset " << scope(a) << " that adds up to " << target << ":\n";
        } else if (count == a.limit) {
            out << "The " << count << " smallest subsets " << scope(a) << " that add up to " << target << ":\n";
        } else if (count == 1) {
            out << "The only subset " << scope(a) << " that adds up to " << target << " (" << a.limit
                << " were asked for):\n";
        } else {
            out << "The only " << count << " subsets " << scope(a) << " that add up to " << target << " (" << a.limit
                << " were asked for):\n";
        }
        print_subsets(out, a);
        if (fewest) {
            print_fewest_proof(out, a, target);
        } else {
            // A search that ended at its limit rules out only smaller subsets. A list shorter than
            // the limit shows that the whole scope was searched.
            out << (count == a.limit ? "Proven: no smaller subset " + scope(a) + " adds up to " + target + ".\n"
                                     : "Proven: every subset " + scope(a) + " was searched.\n");
        }
        print_next(out, a, target);
        out << fewer_rows_line(a);
        break;
    case zeroset::status::none:
        out << "No subset" << bound(a) << " " << scope(a) << " adds up to " << target << ".\n";
        out << "Proven: every subset" << bound(a) << " " << scope(a) << " was searched.\n";
        break;
    case zeroset::status::stopped:
        if (a.engine == "merge") {
            out << "Not proven: the record of shard(s) " << shard_list(a) << " of " << a.records
                << " stopped before its part was searched.\n";
        } else {
            out << "Stopped after " << format_seconds(a.seconds) << ", before the answer was proven.\n";
        }
        // A point by size comes first because it proves nothing about masks. proven_count is
        // skipped in the fewest order for a like reason: it needs the subsets in increasing order
        // of their masks, and that order ranks by size first.
        if (a.proven_size) {
            if (count > 0) {
                out << "Found so far (each adds up to " << target << "; fewer " << unit(a, 2)
                    << " are ruled out only as far as proven):\n";
                print_subsets(out, a);
            }
            print_size_point(out, a, target);
        } else if (const std::size_t proven = fewest ? 0 : proven_count(a); proven > 0) {
            out << (proven == 1 ? std::string("The smallest subset ")
                                : "The " + std::to_string(proven) + " smallest subsets ")
                << scope(a) << ", proven: every mask below " << *a.proven_below << " was searched (each adds up to "
                << target << "):\n";
            print_subsets(out, a, 0, proven);
            // The proven run and the rest go under separate headings, so that a subset found
            // beyond the point is not taken for one of the smallest. The numbering carries on
            // between the two lists.
            if (proven < count) {
                out << "Found beyond the proven point (each adds up to " << target
                    << "; smaller ones beyond it are not ruled out):\n";
                print_subsets(out, a, proven, count);
            }
        } else if (count > 0) {
            out << "Found so far (each adds up to " << target << "; smaller ones are not ruled out):\n";
            print_subsets(out, a);
        }
        if (a.residues) {
            print_residue_point(out, a);
        } else if (a.proven_size) {
        } else if (a.proven_below && a.space) {
            const std::uint64_t from = a.searched_from.value_or(a.space->first);
            // proven_below is the first mask not covered: from 1 with a point of 65 the text is
            // "masks 1 .. 64". A point equal to the start means that no mask was finished, and
            // subtracting 1 would name a range that ends before it begins.
            if (*a.proven_below > from) {
                out << "Searched completely: masks " << from << " .. " << *a.proven_below - 1 << " ("
                    << hex(*a.proven_below - 1) << ").\n";
            } else {
                out << "Nothing was searched completely.\n";
            }
            if (a.engine == "merge") {
                out << "To finish, run shard(s) " << shard_list(a) << " again and merge again.\n";
            } else if (!a.checkpoint.empty()) {
                // The checkpoint holds the point: --resume-from beside it
                // would ask for another part of the space, and is refused.
                print_checkpoint_hint(out, a);
            } else {
                out << "To continue, add: --resume-from " << zeroset::to_string(zeroset::cursor::mask(*a.proven_below))
                    << "\n";
            }
        } else if (!a.checkpoint.empty()) {
            print_checkpoint_hint(out, a);
        }
        break;
    }
    out << how(a) << ".\n";
}

} // namespace zeroset::cli
