/*
 * Turns an answer or a plan into text for a terminal and into JSON, and reads a stored JSON answer
 * back. The text printer chooses its heading by the outcome, then hands over to helpers for the
 * subsets, for what is proven and for how to go on. The reader checks texts that follow from
 * numbers, such as sum_text and mask_hex, by formatting the number again and comparing. A change
 * to those formats therefore also changes which stored records are accepted. The reader depends on
 * its order: decimals before subsets, and subsets before the count.
 */
#include "output.h"

#include "amount.h"
#include "json_fields.h"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <type_traits>
#include <utility>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

// The status tells a script three outcomes apart: 0 for a subset found, 1 for a proof that there
// is none, 3 for a search that ended before either.
int exit_status(zeroset::status s) noexcept
{
    switch (s) {
    case zeroset::status::found:
        return 0;
    case zeroset::status::none:
        return 1;
    case zeroset::status::stopped:
        return 3;
    }
    // Reached by a value outside the enumerators, which counts as stopped rather than as an
    // answer.
    return 3;
}

// Needs the indices in increasing order, so that the last is the highest bit of the mask. With
// ordered_bits 20, indices 3 and 19 give a mask below 2^20 and so true, while 3 and 20 give false.
// An empty subset gives false, which also keeps back() from being called on an empty vector.
bool in_ordered_pass(const residue_part &r, const std::vector<std::size_t> &indices)
{
    return !indices.empty() && indices.back() < static_cast<std::size_t>(r.ordered_bits);
}

// Newlines become spaces, and spaces at the end are then dropped, so a text ending in a newline
// leaves no gap: "a", newline, "b", newline gives "a b". Spaces at the start stay.
std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    // What the user wrote reaches the terminal as characters, never as control.
    return printable(text);
}

// Divides by 1024 until the number is below it or the units run out, so 1536 becomes 1.5 KiB and
// sizes beyond the last unit stay in PiB with a large number. Plain bytes lose any fraction in the
// cast, which needs a value that is not negative.
std::string format_bytes(double bytes)
{
    constexpr std::array<const char *, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        ++unit;
    }
    std::ostringstream out;
    if (unit == 0) {
        out << static_cast<std::uint64_t>(bytes) << " B";
    } else {
        out << std::fixed << std::setprecision(1) << bytes << " " << units.at(unit);
    }
    return out.str();
}

// The form follows the size: 0.25 gives "0.250 s", 42 gives "42.0 s", 125 gives "2 min 05 s" and
// 7260 gives "2 h 01 min". The branch is chosen before rounding, so 3599.7 is still written in
// minutes, as "60 min 00 s".
std::string format_seconds(double seconds)
{
    std::ostringstream out;
    if (seconds < 10) {
        out << std::fixed << std::setprecision(3) << seconds << " s";
    } else if (seconds < 100) {
        out << std::fixed << std::setprecision(1) << seconds << " s";
    } else if (seconds < 3600) {
        // Rounded once to whole seconds before splitting, so the seconds part stays below 60.
        // Rounding the two parts apart could give "1 min 60 s".
        const auto whole = static_cast<long long>(std::llround(seconds));
        out << whole / 60 << " min " << std::setw(2) << std::setfill('0') << whole % 60 << " s";
    } else if (seconds < 1e9) {
        const auto minutes = static_cast<long long>(std::llround(seconds / 60));
        out << minutes / 60 << " h " << std::setw(2) << std::setfill('0') << minutes % 60 << " min";
    } else {
        // Estimates can be astronomically long. From 1e9 seconds on nothing is converted to an
        // integer, which keeps llround within its range; two significant digits give "32 years"
        // for 1e9.
        out << std::setprecision(2) << seconds / (365.25 * 86400) << " years";
    }
    return out.str();
}

namespace {

// Lowercase digits without leading zeros: 255 gives 0xff. subset_from_json compares a record's
// "mask_hex" with this very text, so another form here would make stored records fail to read.
std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// A search covers the whole space when it is not one shard of several and did not begin past the
// first mask. Without a space or a starting point there is nothing to show it was resumed, so it
// counts as not resumed.
bool whole_space(const answer &a)
{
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
    std::string text = "of the " + many(a, a.values);
    if (a.residues && (a.part.of > 1 || a.residues->searched_from > a.residues->range.first)) {
        // The range is written from searched_from, not from the start of the part: what lies
        // before it was left out by this search, and the sentence must not claim it. Shard 2 of 2
        // over 8 residues reads "in residues 4 .. 7 of 8 (shard 2 of 2)".
        const residue_part &r = *a.residues;
        text += " in residues " + std::to_string(r.searched_from) + " .. " + std::to_string(r.range.last) + " of " +
                std::to_string(r.count());
        // The masks below 2^ordered_bits go before the first residue. A search that began at a
        // later residue skipped them, so they are named just for a start at 0.
        if (r.holds_ordered_pass() && r.searched_from == 0) {
            text += " and the masks below 2^" + std::to_string(r.ordered_bits);
        }
        if (a.part.of > 1) {
            text += " (shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + ")";
        }
        return text;
    }
    if (!whole_space(a) && a.space) {
        // As with residues, a resumed search claims the masks from its own start on. Without a
        // recorded start, the first mask of the space stands in.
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
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, and those are
    // skipped: the two bytes C3 A9 count as one column. A character that a terminal draws two
    // columns wide still counts as one.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

// An amount as the ledger writes its decimal mark: the text output speaks
// the ledger's language; JSON keeps the point.
std::string shown_amount(const answer &a, std::int64_t v)
{
    std::string text = format_amount(v, a.decimals);
    // Replaces each point in the text, which relies on format_amount writing no point but the
    // decimal mark. The checks of "sum_text" and "target_text" use format_amount itself, so this
    // change of mark must stay out of JSON.
    if (a.read.style.mark == decimal_mark::comma) {
        std::replace(text.begin(), text.end(), '.', ',');
    }
    return text;
}

// Pads on the left by display width. The sizes are unsigned, so the comparison comes before the
// subtraction: a text wider than the column would otherwise ask for an enormous run of spaces.
// Such a text is written whole, not cut.
std::string right(const std::string &text, std::size_t width)
{
    const std::size_t w = width_of(text);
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
        // Without a further newline, end is npos and the length is huge, which substr cuts to what
        // is left. An empty text still gives one line, and a text that ends in a newline gives an
        // empty last line.
        out << "  " << text.substr(start, end - start) << "\n";
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

// Works in two passes: the first over the rows finds the width of each column, the second prints
// them. The sum follows, with the mask if there is one, and then the rows as the input has them if
// they were asked for.
void print_subset(std::ostream &out, const answer &a, const found_subset &s)
{
    // One label keeps the heading "label"; several go by their columns' names.
    std::size_t labels = a.label_keys.size();
    // Rows may hold more labels than there are column names, so the wider of the two decides how
    // many columns are printed.
    for (const auto &r : s.rows) {
        labels = std::max(labels, r.source.labels.size());
    }
    // Filled with "label" first, so a column without a name of its own still has a heading. The
    // count is at least label_keys.size(), which keeps the copy below within the vector.
    std::vector<std::string> headings(labels, "label");
    if (labels > 1) {
        std::copy(a.label_keys.begin(), a.label_keys.end(), headings.begin());
    }
    // A row with fewer labels than the table has columns gets empty cells, which keeps the later
    // columns in line.
    const auto label_of = [](const chosen_row &r, std::size_t k) {
        return k < r.source.labels.size() ? r.source.labels[k] : std::string();
    };
    // The widths start at those of the headings "line" and "value", 4 and 5, so that short numbers
    // do not make a column narrower than its heading.
    std::size_t line_width = 4;
    std::vector<std::size_t> label_widths(labels);
    std::size_t value_width = 5;
    for (std::size_t k = 0; k < labels; ++k) {
        label_widths[k] = width_of(headings[k]);
    }
    for (const auto &r : s.rows) {
        line_width = std::max(line_width, std::to_string(r.source.line).size());
        for (std::size_t k = 0; k < labels; ++k) {
            label_widths[k] = std::max(label_widths[k], width_of(label_of(r, k)));
        }
        value_width = std::max(value_width, width_of(r.source.text));
    }
    out << "  " << right("line", line_width) << "  ";
    for (std::size_t k = 0; k < labels; ++k) {
        out << left(headings[k], label_widths[k]) << "  ";
    }
    out << right("value", value_width) << "\n";
    for (const auto &r : s.rows) {
        out << "  " << right(std::to_string(r.source.line), line_width) << "  ";
        for (std::size_t k = 0; k < labels; ++k) {
            out << left(label_of(r, k), label_widths[k]) << "  ";
        }
        out << right(r.source.text, value_width) << "\n";
    }
    out << "  sum " << shown_amount(a, s.sum);
    if (s.mask) {
        out << ", mask " << *s.mask << " (" << hex(*s.mask) << ")";
    }
    out << "\n";
    // These follow the table as texts of their own, the header first when there is one. They may
    // span several lines, which print_indented takes apart.
    if (a.show_rows) {
        if (!a.shown_header.empty()) {
            print_indented(out, a.shown_header);
        }
        for (const auto &r : s.rows) {
            print_indented(out, r.shown);
        }
    }
}

// What the values said of how to read them, when no option said it.
void print_reading(std::ostream &out, const answer &a)
{
    // Zero decimals and a detected decimal point alone are the plain case and are not worth a
    // line. A detected comma is, even without decimals.
    const bool decimals = a.read.style.decimals_detected && a.read.style.decimals > 0;
    const bool comma = a.read.style.mark_detected && a.read.style.mark == decimal_mark::comma;
    const std::size_t shown = a.read.shown_cells;
    if (!decimals && !comma && shown == 0) {
        return;
    }
    const std::string column = a.column.empty() ? std::string("the values") : "column \"" + a.column + "\"";
    out << "Read ";
    if (decimals || comma) {
        out << "with ";
        if (decimals) {
            out << a.read.style.decimals << (a.read.style.decimals == 1 ? " decimal" : " decimals");
        }
        // The mark is named when it was detected, whichever it is. A point can come up here just
        // beside decimals, since without decimals this branch is entered for a comma.
        if (a.read.style.mark_detected) {
            out << (decimals ? " and " : "")
                << (a.read.style.mark == decimal_mark::comma ? "a decimal comma" : "a decimal point");
        }
        out << ", as " << column << (a.column.empty() ? " show" : " shows");
        if (shown > 0) {
            out << "; ";
        }
    }
    if (shown > 0) {
        out << shown << (shown == 1 ? " cell" : " cells")
            << (decimals || comma || a.column.empty() ? "" : " of " + column) << " (line " << a.read.first_shown_line
            << (shown == 1 ? "" : " and " + std::to_string(shown - 1) + " more")
            << (shown == 1 ? ") as its number format shows it, not as it stores it"
                           : ") as their number format shows them, not as they store them")
            << " (--stored-values reads that)";
    }
    out << ".\n";
}

// Subsets [begin, end) of the answer, numbered among all of them.
void print_subsets(std::ostream &out, const answer &a, std::size_t begin, std::size_t end)
{
    for (std::size_t k = begin; k < end; ++k) {
        // The number is the position in the full list, not in this stretch: with 2 proven subsets
        // of 5, the later call for the rest starts at #3. A lone subset gets no number.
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
// point: every mask below it was searched, so those are proven the smallest.
std::size_t proven_count(const answer &a)
{
    // Without a proven point nothing is known to be smallest, so the count is 0. A caller that
    // gets more than 0 may read proven_below without checking it again.
    if (!a.proven_below) {
        return 0;
    }
    std::size_t count = 0;
    // Stops at the first subset without a mask or at or above the point. Masks 5, 9 and 40 with a
    // point of 20 give 2. A point of 0 stands for 2^64, above each mask, and is tested first
    // because the plain comparison would count none.
    while (count < a.subsets.size() && a.subsets[count].mask &&
           (*a.proven_below == 0 || *a.subsets[count].mask < *a.proven_below)) {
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

// The lines of a subset, for a mention of it: "lines 3, 9 and 12".
std::string lines_of(const found_subset &s)
{
    std::string text = s.rows.size() == 1 ? "line " : "lines ";
    for (std::size_t k = 0; k < s.rows.size(); ++k) {
        text += (k == 0 ? "" : k + 1 == s.rows.size() ? " and " : ", ") + std::to_string(s.rows[k].source.line);
    }
    return text;
}

// "of up to 5 rows": the bound on the size, when there is one.
std::string bound(const answer &a)
{
    // Starts with a space so that it can follow "subset" directly, and is empty when max_rows is
    // 0, which stands for no bound.
    return a.max_rows == 0 ? std::string() : " of up to " + many(a, a.max_rows);
}

// What is proven of an answer found in the fewest order: the size of its
// first subset is the least, and those shown come first in that order.
void print_fewest_proof(std::ostream &out, const answer &a, const std::string &target)
{
    // Needs at least one subset, as front() does; it is called for a found answer. The first
    // subset has the least size because the list is in the fewest order.
    const std::size_t least = a.subsets.front().indices.size();
    out << "Proven: ";
    // A least size of 1 leaves no smaller size to rule out, so the clause is dropped.
    if (least > 1) {
        out << "no subset of fewer than " << many(a, least) << " adds up to " << target << "; ";
    }
    // A single subset can be called the smallest of its size whatever the limit was. With several,
    // reaching the limit says nothing of what comes after them, while falling short of it means
    // that the search ran to its end.
    if (a.subsets.size() == 1) {
        out << "of the subsets of " << many(a, least) << ", this is the smallest.\n";
    } else if (a.subsets.size() == a.limit) {
        out << "these are the first " << a.subsets.size() << ", fewest " << unit(a, 2)
            << " first and the smallest first among as many.\n";
    } else {
        // Fewer subsets than were asked for: the search ran out of subsets, so the claim is of the
        // whole scope.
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
    // A size point settles two things: the sizes below p.size entirely, and size p.size among the
    // first p.top values. A search in mask order has a mask as its point instead, handled further
    // down.
    if (a.proven_size) {
        const zeroset::size_point p = *a.proven_size;
        // The size of the last subset shown. Sizes below it were dealt with by the proof of the
        // answer, so what is ruled out here starts at this size.
        const std::size_t k = a.subsets.back().indices.size();
        std::string ruled_out;
        // With k 3 and a point of size 5, top 10, this and the next step build "no other subset of
        // 3 or 4 rows, nor of 5 rows within the first 10 rows". With p.size equal to k and a top
        // of 0 the text stays empty and the sentence is left out.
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
        // Two ways to end early: the tables for the next size do not fit the budget, or the search
        // was stopped. They are told apart because more time would help just in the second case.
        if (a.resume_needs_memory) {
            out << "subsets of " << many(a, p.size) << " and more were not checked: their tables do not fit the "
                << "memory budget.\n";
        } else {
            out << "the rest was not checked before the search stopped.\n";
        }
        return;
    }
    // No subset that holds a value has a mask below 1, so a point of 1 rules out nothing worth
    // saying. The point itself is not yet searched: the claim is of the masks below it.
    if (a.proven_below && *a.proven_below > 1) {
        out << "no other subset below mask " << *a.proven_below << " (" << hex(*a.proven_below) << ") adds up to "
            << target << "; ";
    }
    out << "the masks from there on were not checked before the search stopped.\n";
}

// Whether another subset adds up, and what it cost to know.
void print_next(std::ostream &out, const answer &a, const std::string &target)
{
    // A count settles the question of another subset, so it is printed first and ends the method.
    // said_of_next answers "nothing" when there is a count, and the two agree on that.
    const next_said said = said_of_next(a);
    if (a.count) {
        // In the fewest order the count is of the answer's size: saying so
        // keeps one subset of it from reading as the only one.
        const bool of_one_size = a.ranking == zeroset::order::fewest && a.counted_sizes && !a.subsets.empty() &&
                                 a.counted_sizes->least == a.counted_sizes->most;
        // The highest 64-bit value means that the count reached its ceiling, so it is given as a
        // lower bound.
        if (*a.count == ~std::uint64_t{0}) {
            out << "At least " << *a.count << " (2^64 - 1)"; // the count is held there
        } else {
            out << *a.count;
        }
        out << (*a.count == 1 ? " subset" : " subsets");
        if (of_one_size) {
            // The sizes that were left out are named up to the bound. A size of 3 with max_rows 5
            // says that subsets of 4 or 5 rows were not counted; with max_rows 3 no larger size
            // was in question and nothing is added.
            const std::size_t k = a.counted_sizes->least;
            out << " of " << many(a, k) << (*a.count == 1 ? " adds up to " : " add up to ") << target
                << ": the count is of " << many(a, k) << ", the fewest";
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
    if (said == next_said::another) {
        // next.subset can be read without a check, as said_of_next gives "another" just when it is
        // there. The limit suggested is one more than the present one, enough to bring this subset
        // into the list.
        out << "Not the only " << (a.subsets.size() == 1 ? "one" : "ones") << ": another subset" << bound(a)
            << " also adds up to " << target << " (" << lines_of(*a.next.subset) << "; --limit " << a.limit + 1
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
    // Read without a check: the caller has tested that there is a size point.
    const zeroset::size_point p = *a.proven_size;
    // Size 1 with top 0 is the very start, where nothing is proven and the line is left out. Size
    // 4 with top 20 reads "no subset of fewer than 4 rows adds up to" the target, "nor any of 4
    // rows within the first 20 rows". Size 1 with top 20 has no smaller size to name, so the
    // target moves to the end.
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
    // The cursor text carries both the size and the top, so a new search goes on within a size
    // rather than from its beginning.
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
    // The last residue is part of the range, hence the + 1: with 8 residues the whole is 0 .. 7. A
    // shard holds less, and its own range is then written beside the total.
    const bool whole = r.range.first == 0 && r.range.last + 1 == r.count();
    if (!r.proven) {
        // No residue is finished yet, but the masks that go first may be part way through. A point
        // of 1024 gives "masks 1 .. 1023 (0x3ff)", as the point is the first mask not yet settled.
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
        // The proven residue is the first one not finished, so a start of 0 with 5 proven gives
        // "residues 0 .. 4". When it equals the start, the masks that go first may be done but no
        // residue is.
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
    // The ways to go on are tried in order. A merge has no search of its own to resume, a
    // checkpoint holds the point itself, and a residue cursor needs a residue to name.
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

// A merged answer names its records and stops there, since it has no engine or threads of its own.
// Without a plan, as in an answer that answer_from_json has read, the engine and the time are
// left.
std::string how(const answer &a)
{
    std::ostringstream out;
    if (a.engine == "merge") {
        out << "Merged from " << a.records << (a.records == 1 ? " record" : " records");
        return out.str();
    }
    out << "Searched by " << a.engine;
    if (a.plan) {
        if (a.plan->method == zeroset::engine::mitm) {
            out << " (" << a.plan->low_bits << " low + " << a.plan->high_bits << " high bits)";
        } else if (a.plan->method == zeroset::engine::quarters) {
            // The number of residues is a power of two taken from its exponent: 10 bits give 1024.
            // The shift is done on 64 bits, so exponents past 31 do not overflow.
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

// Decides what can be said of one more subset, for print_next and to_json alike, so that text and
// JSON cannot disagree. The tests go from the firmest knowledge to the weakest: a subset in hand,
// a proof that there is none, a search cut short, then the reason for not looking.
next_said said_of_next(const answer &a)
{
    if (a.outcome != zeroset::status::found || a.count) {
        return next_said::nothing;
    }
    // The field has three states, and an unset one equals neither true nor false. An unknown
    // therefore fails this test and the next, and falls through to the weaker ones.
    if (a.next.exists == true && a.next.subset) {
        return next_said::another;
    }
    // Said just for a full list. With fewer subsets than asked for, the heading and the proof
    // already tell that the whole scope was searched.
    if (a.next.exists == false && a.subsets.size() == a.limit) {
        return next_said::only;
    }
    if (a.next.cut_short) {
        return next_said::cut_short;
    }
    // Without a reason there is nothing to print, and "not_checked" would leave the sentence
    // without its end.
    return a.next.why_not.empty() ? next_said::nothing : next_said::not_checked;
}

// Prints the reading of the values first, as it tells how to understand the amounts below it, then
// the outcome with its subsets and proof, and last how the answer was computed.
void print_text(std::ostream &out, const answer &a)
{
    print_reading(out, a);
    const std::string target = shown_amount(a, a.target);
    const std::size_t count = a.subsets.size();
    const bool fewest = a.ranking == zeroset::order::fewest;
    // For a found answer the heading depends on the order, and on whether the list is as long as
    // the limit. A full list holds the first or smallest subsets and others may follow; a shorter
    // one holds all there are, and says so along with the number asked for.
    switch (a.outcome) {
    case zeroset::status::found:
        if (fewest && count == 1 && a.limit == 1) {
            out << "The fewest " << unit(a, 2) << " of the " << a.values << " that add up to " << target << ":\n";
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
            // With a full list the proof covers what lies before its subsets; with a shorter one
            // it covers the whole scope. Asking for 5 and getting 5 proves less than asking for 5
            // and getting 3.
            out << (count == a.limit ? "Proven: no smaller subset " + scope(a) + " adds up to " + target + ".\n"
                                     : "Proven: every subset " + scope(a) + " was searched.\n");
        }
        print_next(out, a, target);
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
        // A search by size comes first: its subsets are not proven the smallest by any mask, and
        // its point needs its own sentences. print_size_point also tells how to go on.
        if (a.proven_size) {
            if (count > 0) {
                out << "Found so far (each adds up to " << target << "; fewer " << unit(a, 2)
                    << " are ruled out only as far as proven):\n";
                print_subsets(out, a);
            }
            // In the fewest order the list does not go by mask alone, so proven_count, which needs
            // increasing masks, is not asked. A result of 0 falls through to the plain list of
            // what was found.
            print_size_point(out, a, target);
        } else if (const std::size_t proven = fewest ? 0 : proven_count(a); proven > 0) {
            out << (proven == 1 ? std::string("The smallest subset ")
                                : "The " + std::to_string(proven) + " smallest subsets ")
                << scope(a) << ", proven: every mask below " << *a.proven_below << " was searched (each adds up to "
                << target << "):\n";
            print_subsets(out, a, 0, proven);
            // The rest lies at or above the point. Each of them does add up, but smaller ones may
            // still hide between, hence a heading of its own. The numbers run on from the proven
            // ones.
            if (proven < count) {
                out << "Found beyond the proven point (each adds up to " << target
                    << "; smaller ones beyond it are not ruled out):\n";
                print_subsets(out, a, proven, count);
            }
        } else if (count > 0) {
            out << "Found so far (each adds up to " << target << "; smaller ones are not ruled out):\n";
            print_subsets(out, a);
        }
        // How to go on depends on the kind of point, and residues come before masks because such
        // an answer can hold both. The branch for a size point is empty on purpose:
        // print_size_point has already given the advice.
        if (a.residues) {
            print_residue_point(out, a);
        } else if (a.proven_size) {
        } else if (a.proven_below && a.space) {
            const std::uint64_t from = a.searched_from.value_or(a.space->first);
            // The point is the first mask not settled, so it must lie past the start for a range
            // to exist. A start of 1 and a point of 500 give "masks 1 .. 499 (0x1f3)".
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

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd"; // U+FFFD

struct json_text_form {
    std::string text;                 // valid UTF-8
    std::optional<std::string> bytes; // the exact bytes, escaped; only when text differs
};

// Builds the readable text and the escaped form in a single pass. For the letter a, the byte FF
// and a backslash, the text is a, U+FFFD and a backslash, and the escaped form is a\xff\x5c. The
// second is kept if some byte had to be replaced.
json_text_form text_form(std::string_view s)
{
    json_text_form form;
    std::string escaped;
    bool exact = true;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8_sequence(s, at);
        // A backslash is escaped although it is valid. If it stood as it is, a text that really
        // holds \xff as four characters could not be told from an escaped byte.
        if (length == 0 || s[at] == '\\') {
            constexpr std::string_view digits = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(s[at]);
            escaped += "\\x";
            escaped += digits[b >> 4U];
            escaped += digits[b & 0xfU];
        }
        if (length == 0) {
            form.text += replacement;
            exact = false;
            // Just one byte is passed over, so that a valid character right after a bad byte is
            // found again and not lost with it.
            ++at;
            continue;
        }
        if (s[at] != '\\') {
            escaped.append(s.substr(at, length));
        }
        form.text.append(s.substr(at, length));
        at += length;
    }
    // For valid UTF-8 the escaped form is dropped, backslashes or not, as the text is then exact
    // by itself.
    if (!exact) {
        form.bytes = std::move(escaped);
    }
    return form;
}

// Text from the input (a file name, a label, a value as written) is any
// bytes; JSON holds UTF-8. Valid UTF-8 is stored as it is. Otherwise `key`
// holds the text with each byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, so that it reads and prints, and `key`_bytes beside it
// holds the text exactly: each such byte, and each backslash, written as
// \xHH (two lowercase hex digits), everything else as it is. Nothing is lost,
// and a reader that knows only `key` still gets readable text.
void put_text(json &j, const std::string &key, std::string_view s)
{
    json_text_form form = text_form(s);
    j[key] = std::move(form.text);
    if (form.bytes) {
        j[key + "_bytes"] = std::move(*form.bytes);
    }
}

// The inverse of the `_bytes` form; nullopt for text that is not that form.
std::optional<std::string> unescape_bytes(std::string_view escaped)
{
    std::string bytes;
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '\\') {
            bytes += escaped[at];
            continue;
        }
        unsigned value = 0;
        const char *first = escaped.data() + at + 2;
        // An escape needs four characters, and both digits must be read: in \x4g the parse ends
        // after the 4, so the end pointer differs and the whole text is refused. The parse takes
        // uppercase digits as well, though text_form writes lowercase ones.
        if (escaped.size() - at < 4 || escaped[at + 1] != 'x' ||
            std::from_chars(first, first + 2, value, 16) != std::from_chars_result{first + 2, std::errc()}) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
        // Three here and one from the loop step past the four characters of the escape.
        at += 3;
    }
    return bytes;
}

// Masks are written as strings, the form that json_fields::mask reads back, with null for a subset
// without a mask.
json mask_json(std::optional<std::uint64_t> mask)
{
    return mask ? json(std::to_string(*mask)) : json(nullptr);
}

// Texts of the input under `key` as an object keyed by `keys`, and beside
// it, under `key`_bytes, the exact bytes of those that are not UTF-8, as
// put_text does for one text. A row with fewer fields than the header has
// the rest empty.
void put_texts(json &j, const std::string &key, const std::vector<std::string> &keys,
               const std::vector<std::string> &texts)
{
    json object = json::object();
    json bytes = json::object();
    // The keys lead: a text beyond the last key is not written, and a key without a text gets an
    // empty one. The object keeps the order of the keys, which same_keys relies on when the record
    // is read.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        json_text_form form = text_form(k < texts.size() ? texts[k] : std::string());
        object[keys[k]] = std::move(form.text);
        if (form.bytes) {
            bytes[keys[k]] = std::move(*form.bytes);
        }
    }
    j[key] = std::move(object);
    // Left out when there is nothing to tell, so a reader takes a missing key to mean that the
    // texts are exact.
    if (!bytes.empty()) {
        j[key + "_bytes"] = std::move(bytes);
    }
}

// `label` is the first of `labels` (as version 2 has it), or null without labels.
json subset_json(const found_subset &s, const answer &a, const std::vector<std::string> &label_keys)
{
    json rows = json::array();
    for (const auto &r : s.rows) {
        json row = {{"index", r.index}, {"line", r.source.line}, {"column", r.source.column}};
        // The keys decide, not the row: in a table with labels, a row without one gets an empty
        // text, while null means that the table has no labels at all. row_from_json checks this
        // pairing.
        if (!label_keys.empty()) {
            put_text(row, "label", r.source.labels.empty() ? std::string() : r.source.labels.front());
        } else {
            row["label"] = nullptr;
        }
        put_texts(row, "labels", label_keys, r.source.labels);
        put_text(row, "text", r.source.text);
        row["value"] = r.source.value;
        // Null, not an empty object, tells that no fields were kept.
        if (a.field_keys.empty()) {
            row["fields"] = nullptr;
        } else {
            put_texts(row, "fields", a.field_keys, r.source.fields);
        }
        rows.push_back(std::move(row));
    }
    // "mask_hex" and "sum_text" repeat the mask and the sum for people. subset_from_json refuses a
    // record in which either disagrees, so they must come from the same values as here.
    return {{"mask", mask_json(s.mask)},
            {"mask_hex", s.mask ? json(hex(*s.mask)) : json(nullptr)},
            {"indices", s.indices},
            {"sum", s.sum},
            {"sum_text", format_amount(s.sum, a.decimals)},
            {"rows", rows}};
}

json residues_json(const std::optional<residue_part> &r)
{
    if (!r) {
        return nullptr;
    }
    // "count" follows from "bits" and is written for readers that do not compute it;
    // residues_from_json checks the two against each other. An unset "proven" is null, not 0,
    // because residue 0 is a point of its own.
    return {{"bits", r->bits},
            {"count", r->count()},
            {"quarter_sizes", r->quarter_sizes},
            {"ordered_bits", r->ordered_bits},
            {"first", r->range.first},
            {"last", r->range.last},
            {"searched_from", r->searched_from},
            {"proven", r->proven ? json(*r->proven) : json(nullptr)}};
}

// Used for an answer and for a plan report, so a key added here appears in both. The masks of the
// space are strings, like other masks, while residues are plain numbers.
json plan_json(const zeroset::plan &p)
{
    json sizes = json::array();
    for (const zeroset::plan::size_cost &c : p.sizes) {
        sizes.push_back({{"size", c.size},
                         {"table_entries", c.table_entries},
                         {"lookups", c.lookups},
                         {"table_bytes", c.table_bytes},
                         {"estimated_seconds", c.estimated_seconds}});
    }
    return {{"engine", zeroset::to_string(p.method)},
            {"sizes", sizes},
            {"threads", p.threads},
            {"low_bits", p.low_bits},
            {"high_bits", p.high_bits},
            {"dp_span", p.dp_span},
            {"quarter_sizes", p.quarter_sizes},
            {"residue_bits", p.residue_bits},
            {"residues", {{"first", p.residues.first}, {"last", p.residues.last}}},
            {"ordered_bits", p.ordered_bits},
            {"table_bytes", p.table_bytes},
            {"work", p.work},
            {"estimated_seconds", p.estimated_seconds},
            {"space", {{"first", std::to_string(p.range.first)}, {"last", std::to_string(p.range.last)}}}};
}

} // namespace

// Indents by two spaces and leaves characters outside ASCII as they are. The replacing handler
// matters: with the library's default one, dump throws at the first text that is not UTF-8.
std::string json_text(const json &j)
{
    // Text from the input is made valid UTF-8 by put_text; anything else
    // that is not is replaced rather than lost with the whole answer.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json to_json(const answer &a)
{
    // Labels without their columns' names (a record of version 2) go by "label".
    std::vector<std::string> label_keys = a.label_keys;
    // The first row with a label settles the name, after which the keys are no longer empty and
    // the test fails for the rest. The keys must be known before any subset is written, since rows
    // without a label depend on them too.
    for (const auto &s : a.subsets) {
        for (const auto &r : s.rows) {
            if (label_keys.empty() && !r.source.labels.empty()) {
                label_keys = {"label"};
            }
        }
    }
    json subsets = json::array();
    for (const auto &s : a.subsets) {
        subsets.push_back(subset_json(s, a, label_keys));
    }
    // The object keeps the order of insertion, so the order of these lines is the order of the
    // keys in the output.
    json j = {{"zeroset", json_version}};
    put_text(j, "input", a.input);
    j["fingerprint"] = a.fingerprint;
    j["values"] = a.values;
    j["decimals"] = a.decimals;
    j["target"] = a.target;
    j["target_text"] = format_amount(a.target, a.decimals);
    j["limit"] = a.limit;
    j["status"] = zeroset::to_string(a.outcome);
    // Derived from the status: "found" and "none" are both proven. outcome_from_json refuses a
    // record in which the two disagree.
    j["proven"] = a.outcome != zeroset::status::stopped;
    j["subsets"] = std::move(subsets);
    j["shard"] = {{"part", a.part.part}, {"of", a.part.of}};
    j["space"] = a.space ? json{{"first", std::to_string(a.space->first)}, {"last", std::to_string(a.space->last)}}
                         : json(nullptr);
    // point_digits writes a stored 0 as 2^64 in full, so a search that reached the very end does
    // not look like one at its beginning.
    j["searched_from"] = a.searched_from ? json(point_digits(*a.searched_from)) : json(nullptr);
    j["proven_below"] = a.proven_below ? json(point_digits(*a.proven_below)) : json(nullptr);
    j["engine"] = a.engine;
    j["plan"] = a.plan ? plan_json(*a.plan) : json(nullptr);
    j["table"] = a.rows_word;
    j["decimal_mark"] = a.read.style.mark == decimal_mark::comma ? "," : ".";
    j["shown_cells"] = a.read.shown_cells == 0
                           ? json(nullptr)
                           : json{{"count", a.read.shown_cells}, {"first_line", a.read.first_shown_line}};
    j["order"] = zeroset::to_string(a.ranking);
    j["max_rows"] = a.max_rows == 0 ? json(nullptr) : json(a.max_rows);
    j["count"] = a.count ? json(*a.count) : json(nullptr);
    // The sizes describe the count and mean nothing without it, so both are null together.
    j["counted_sizes"] = a.count && a.counted_sizes
                             ? json{{"least", a.counted_sizes->least}, {"most", a.counted_sizes->most}}
                             : json(nullptr);
    j["proven_size"] = a.proven_size ? json{{"size", a.proven_size->size}, {"top", a.proven_size->top}} : json(nullptr);
    j["residues"] = residues_json(a.residues);
    const next_said said = said_of_next(a);
    // Indexed by the value of next_said, so the names must stand in the order of its enumerators.
    // The first entry is a placeholder: "nothing" is written as null before the array is looked
    // at.
    constexpr std::array<const char *, 5> said_names = {nullptr, "another", "only", "cut_short", "not_checked"};
    j["another"] = {
        {"checked", a.next.checked},
        {"exists", a.next.exists ? json(*a.next.exists) : json(nullptr)},
        {"cut_short", a.next.cut_short},
        {"subset", a.next.subset ? subset_json(*a.next.subset, a, label_keys) : json(nullptr)},
        {"said", said == next_said::nothing ? json(nullptr) : json(said_names.at(static_cast<std::size_t>(said)))},
        {"why_not", said == next_said::not_checked ? json(a.next.why_not) : json(nullptr)}};
    j["seconds"] = a.seconds;
    j["work_done"] = a.work_done;
    j["peak_table_bytes"] = a.peak_table_bytes;
    if (a.engine == "merge") {
        j["records"] = a.records;
        j["stopped_shards"] = a.stopped_shards;
    }
    return j;
}

namespace {

// A text field as put_text stored it: the exact bytes of `key`_bytes when
// present (checked against `key`), else `key` itself.
std::string input_text(const json_fields &r, const json &j, const std::string &key, const std::string &path = "")
{
    // Reading "key" first also makes sure that j is an object and holds the key, which the lookups
    // below rely on.
    std::string text = r.text(j, key, path);
    if (!j.contains(key + "_bytes")) {
        return text;
    }
    const std::optional<std::string> bytes = unescape_bytes(r.text(j, key + "_bytes", path));
    if (!bytes) {
        r.fail(path + key + "_bytes", "must be text with \\xHH escapes");
    }
    // The readable text is made again from the exact bytes and compared, so a record edited in one
    // of the two places is refused instead of being read with one of them ignored.
    if (text_form(*bytes).text != text) {
        r.fail(path + key, "is not the text of \"" + key + "_bytes\"");
    }
    return *bytes;
}

// An object of texts that put_texts stored: its keys and texts, checked
// against `key`_bytes as input_text checks one text.
void input_texts(const json_fields &r, const json &j, const std::string &key, const std::string &path,
                 std::vector<std::string> &keys, std::vector<std::string> &texts)
{
    const json &object = r.get(j, key, path);
    if (!object.is_object()) {
        r.fail(path + key, "must be an object of texts");
    }
    // The empty object must have a name: bytes is a reference and is bound to it when the key is
    // missing, so it has to live to the end of the method.
    const json none = json::object();
    const json &bytes = j.contains(key + "_bytes") ? j.at(key + "_bytes") : none;
    if (!bytes.is_object()) {
        r.fail(path + key + "_bytes", "must be an object of texts");
    }
    // Exact bytes for a name that the texts lack would otherwise be passed over in silence, as the
    // loop below goes by the texts.
    for (const auto &[name, value] : bytes.items()) {
        if (!object.contains(name)) {
            const std::string why = "holds " + quote_value(name) + ", which \"" + key + "\" does not";
            r.fail(path + key + "_bytes", why);
        }
    }
    for (const auto &[name, value] : object.items()) {
        keys.push_back(name);
        // Puts the text and its exact bytes side by side in a small object, the shape that
        // input_text reads, so one rule serves both. Keys and texts grow together, and the same
        // position in both belongs to the same column.
        json one = {{name, value}};
        if (bytes.contains(name)) {
            one[name + "_bytes"] = bytes.at(name);
        }
        texts.push_back(input_text(r, one, name, path + key + "."));
    }
}

// Every row of a record has the same columns: the first sets them.
void same_keys(const json_fields &r, std::vector<std::string> &seen, const std::vector<std::string> &keys, bool first,
               const std::string &field)
{
    // The comparison is of ordered lists: the same keys in another order are refused too, as texts
    // are matched to columns by position.
    if (first) {
        seen = keys;
    } else if (keys != seen) {
        r.fail(field, "must have the same keys in every row");
    }
}

} // namespace

namespace {

// The status of a record, and "proven", which must agree with it.
zeroset::status outcome_from_json(const json_fields &r, const json &j)
{
    zeroset::status outcome = zeroset::status::found;
    const std::string status = r.text(j, "status");
    if (status == "found") {
        outcome = zeroset::status::found;
    } else if (status == "none") {
        outcome = zeroset::status::none;
    } else if (status == "stopped") {
        outcome = zeroset::status::stopped;
    } else {
        r.fail("status", R"(must be "found", "none" or "stopped")");
    }
    // A record that calls itself stopped and proven, or found and not proven, contradicts itself
    // and is refused.
    if (r.boolean(j, "proven") != (outcome != zeroset::status::stopped)) {
        r.fail("proven", R"(must be false exactly when "status" is "stopped")");
    }
    return outcome;
}

// One row of a subset, checked against the rows before it (`first` sets the
// label and field columns that every row must have).
chosen_row row_from_json(const json_fields &r, const json &row, const std::string &at, int version, bool first,
                         answer &a)
{
    // Reads the parts in turn and fails at the first that does not fit. From version 3 on the
    // labels and fields must have the columns of the first row; before it there is at most one
    // label, and no fields.
    chosen_row c;
    c.index = r.number<std::size_t>(row, "index", at);
    c.source.line = r.number<std::size_t>(row, "line", at);
    c.source.column = r.number<std::size_t>(row, "column", at);
    std::optional<std::string> label;
    if (!r.get(row, "label", at).is_null()) {
        label = input_text(r, row, "label", at);
    }
    if (version < 3) {
        if (label) {
            c.source.labels.push_back(*label);
            // Older records do not name the column of their label, so it gets the name "label", as
            // to_json gives it.
            a.label_keys = {"label"};
        }
    } else {
        std::vector<std::string> keys;
        input_texts(r, row, "labels", at, keys, c.source.labels);
        same_keys(r, a.label_keys, keys, first, at + "labels");
        // Both sides are optional texts, so this covers two cases at once: with labels, "label"
        // must equal the first of them; without, it must be null.
        if (label != (keys.empty() ? std::nullopt : std::optional(c.source.labels.front()))) {
            r.fail(at + "label", "must be the first of \"labels\", or null without labels");
        }
        // Cleared for the second use, since input_texts appends. If "fields" is null the list
        // stays empty, and same_keys then demands that the other rows have no fields either.
        keys.clear();
        if (!r.get(row, "fields", at).is_null()) {
            input_texts(r, row, "fields", at, keys, c.source.fields);
        }
        same_keys(r, a.field_keys, keys, first, at + "fields");
    }
    c.source.text = input_text(r, row, "text", at);
    c.source.value = r.number<std::int64_t>(row, "value", at);
    return c;
}

// One subset of a record, with its rows.
found_subset subset_from_json(const json_fields &r, const json &s, const std::string &path, int version, bool &any_row,
                              answer &a)
{
    found_subset f;
    f.mask = r.mask(s, "mask", path);
    const json &hex_mask = r.get(s, "mask_hex", path);
    // Compared as JSON values, so a missing mask must be matched by null and a mask by its exact
    // text.
    if (hex_mask != (f.mask ? json(hex(*f.mask)) : json(nullptr))) {
        r.fail(path + "mask_hex", "is not the mask in hexadecimal");
    }
    f.sum = r.number<std::int64_t>(s, "sum", path);
    // Formats with a.decimals, so the decimals must have been read before the subsets.
    if (r.text(s, "sum_text", path) != format_amount(f.sum, a.decimals)) {
        r.fail(path + "sum_text", "is not the sum " + format_amount(f.sum, a.decimals));
    }
    const json &indices = r.array(s, "indices", path);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        f.indices.push_back(r.number_at<std::size_t>(indices, i, path + "indices"));
    }
    const json &rows = r.array(s, "rows", path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The flag belongs to the caller and runs across subsets: the first row of the whole
        // record sets the columns, and the first row of a later subset is checked like the others.
        const bool first = !any_row;
        any_row = true;
        f.rows.push_back(row_from_json(r, rows[i], path + "rows[" + std::to_string(i) + "].", version, first, a));
    }
    return f;
}

// What a record counted (version 3 on), and, from version 5, of which sizes:
// those that follow from its order and its subsets.
void count_from_json(const json_fields &r, const json &j, int version, answer &a)
{
    // Uses the number of values, the order, the bound on rows and the subsets, so those must be in
    // the answer before this is called.
    a.count = r.number<std::uint64_t>(j, "count");
    // Before version 5 every count was of every size.
    a.counted_sizes = zeroset::result::size_span{1, a.values};
    if (version >= 5) {
        const json &c = r.get(j, "counted_sizes");
        a.counted_sizes = zeroset::result::size_span{r.number<std::size_t>(c, "least", "counted_sizes."),
                                                     r.number<std::size_t>(c, "most", "counted_sizes.")};
        // For a record without values the span 1 to 0 is the right one, and it passes because the
        // order of the ends is checked just when there are values.
        if (a.counted_sizes->least == 0 || a.counted_sizes->most > a.values ||
            (a.counted_sizes->least > a.counted_sizes->most && a.values > 0)) {
            r.fail("counted_sizes", "must hold sizes from 1 to the number of values, least first");
        }
        // What they are follows from the order and the answer: in
        // the fewest order the first subset's size, when there is one.
        const std::size_t most = std::min(a.values, a.max_rows == 0 ? a.values : a.max_rows);
        const std::size_t k = a.subsets.empty() ? 0 : a.subsets.front().indices.size();
        // Three cases. In the smallest order the span is 1 to the number of values. In the fewest
        // order without a subset it ends at the bound: 8 values and max_rows 5 give 1 to 5. With a
        // first subset of 3 it is 3 to 3.
        const zeroset::result::size_span expected = a.ranking == zeroset::order::smallest
                                                        ? zeroset::result::size_span{1, a.values}
                                                    : k == 0 ? zeroset::result::size_span{1, most}
                                                             : zeroset::result::size_span{k, k};
        if (a.counted_sizes->least != expected.least || a.counted_sizes->most != expected.most) {
            r.fail("counted_sizes", "must be {\"least\": " + std::to_string(expected.least) + ", \"most\": " +
                                        std::to_string(expected.most) + "} for this order and these subsets");
        }
    }
}

// The order and what goes with it, added by version 3.
void order_from_json(const json_fields &r, const json &j, int version, answer &a)
{
    const std::string ranking = r.text(j, "order");
    if (ranking != "smallest" && ranking != "fewest") {
        r.fail("order", R"(must be "smallest" or "fewest")");
    }
    a.ranking = ranking == "fewest" ? zeroset::order::fewest : zeroset::order::smallest;
    // Read before the count, which is checked against the order and this bound. Null leaves the
    // bound as a new answer has it.
    if (!r.get(j, "max_rows").is_null()) {
        a.max_rows = r.number<std::size_t>(j, "max_rows");
    }
    if (!r.get(j, "count").is_null()) {
        count_from_json(r, j, version, a);
    }
    a.rows_word = r.boolean(j, "table");
    const std::string mark = r.text(j, "decimal_mark");
    if (mark != "." && mark != ",") {
        r.fail("decimal_mark", R"(must be "." or ",")");
    }
    a.read.style.mark = mark == "," ? decimal_mark::comma : decimal_mark::point;
    // Null for a search that has no size point; otherwise both numbers are needed, as the top has
    // a meaning within its size.
    if (const json &p = r.get(j, "proven_size"); !p.is_null()) {
        a.proven_size = zeroset::size_point{r.number<std::size_t>(p, "size", "proven_size."),
                                            r.number<std::size_t>(p, "top", "proven_size.")};
    }
}

// The residues of the quarters engine, added by version 4.
residue_part residues_from_json(const json_fields &r, const json &q)
{
    residue_part part;
    part.bits = r.number<int>(q, "bits", "residues.");
    // Checked before count() is called just below, so that 2^bits is computed from an exponent
    // within 1 to 40.
    if (part.bits < 1 || part.bits > 40) {
        r.fail("residues.bits", "must be 1 to 40");
    }
    if (r.number<std::uint64_t>(q, "count", "residues.") != part.count()) {
        r.fail("residues.count", "must be 2^bits");
    }
    const json &sizes = r.array(q, "quarter_sizes", "residues.");
    // The length is checked first, so the loop below can read four elements and a fifth is not
    // silently dropped.
    if (sizes.size() != 4) {
        r.fail("residues.quarter_sizes", "must hold four sizes");
    }
    for (std::size_t k = 0; k < 4; ++k) {
        part.quarter_sizes.at(k) = r.number_at<int>(sizes, k, "residues.quarter_sizes");
    }
    part.ordered_bits = r.number<int>(q, "ordered_bits", "residues.");
    part.range.first = r.number<std::uint64_t>(q, "first", "residues.");
    part.range.last = r.number<std::uint64_t>(q, "last", "residues.");
    part.searched_from = r.number<std::uint64_t>(q, "searched_from", "residues.");
    // Null means that no residue was finished. It stays unset and is not read as 0, since
    // print_residue_point words the two cases differently.
    if (!r.get(q, "proven", "residues.").is_null()) {
        part.proven = r.number<std::uint64_t>(q, "proven", "residues.");
    }
    return part;
}

} // namespace

// Rebuilds an answer from a record, newest parts last: each block tied to a version is read just
// from that version on. The plan and what was said of another subset are not read back, so
// printing such an answer leaves them out.
answer answer_from_json(const json &j, std::string_view name)
{
    const json_fields r(name, "record");
    if (!j.is_object()) {
        throw input_error(std::string(name) + ": not a zeroset record: a JSON object was expected");
    }
    // Version 1 differs only in holding no `_bytes` fields: text not valid
    // UTF-8 made it fail rather than write; version 2 only in holding no
    // `labels` and `fields` in its rows.
    const int version = r.number<int>(j, "zeroset");
    // Checked ahead of the other fields, so a record from a newer version is refused by its number
    // and not by some field that it lacks or adds.
    if (version < 1 || version > json_version) {
        r.fail("zeroset", "is version " + std::to_string(version) + "; this zeroset reads versions 1 to " +
                              std::to_string(json_version));
    }
    answer a;
    a.input = input_text(r, j, "input");
    a.fingerprint = r.text(j, "fingerprint");
    a.values = r.number<std::size_t>(j, "values");
    a.decimals = r.number<int>(j, "decimals");
    // Must come before format_amount is given the decimals, for the target here and for the sums
    // later.
    if (a.decimals < 0 || a.decimals > max_decimals) {
        r.fail("decimals", "is out of range");
    }
    a.target = r.number<std::int64_t>(j, "target");
    if (r.text(j, "target_text") != format_amount(a.target, a.decimals)) {
        r.fail("target_text", "is not the target " + format_amount(a.target, a.decimals));
    }
    a.limit = r.number<std::size_t>(j, "limit");
    a.outcome = outcome_from_json(r, j);
    const json &shard = r.get(j, "shard");
    a.part.part = r.number<std::uint64_t>(shard, "part", "shard.");
    a.part.of = r.number<std::uint64_t>(shard, "of", "shard.");
    // Shards count from 1: 1 of 1 is the whole, and 0 of 4 or 5 of 4 is refused.
    if (a.part.of == 0 || a.part.part == 0 || a.part.part > a.part.of) {
        r.fail("shard", "must have 1 <= part <= of");
    }
    const json &space = r.get(j, "space");
    if (!space.is_null()) {
        const auto first = r.mask(space, "first", "space.");
        const auto last = r.mask(space, "last", "space.");
        // mask() allows null, but half a range is of no use: either the space as a whole is null
        // or both ends are there.
        if (!first || !last) {
            r.fail("space", "must hold two masks, or be null");
        }
        a.space = zeroset::mask_range{*first, *last};
    }
    a.searched_from = r.point(j, "searched_from");
    a.proven_below = r.point(j, "proven_below");
    a.engine = r.text(j, "engine");
    a.seconds = r.number<double>(j, "seconds");
    a.work_done = r.number<double>(j, "work_done");
    a.peak_table_bytes = r.number<std::size_t>(j, "peak_table_bytes");
    const json &subsets = r.array(j, "subsets");
    // Shared by the calls below, so that the columns set by the first row hold for the whole
    // record.
    bool any_row = false;
    for (std::size_t k = 0; k < subsets.size(); ++k) {
        a.subsets.push_back(
            subset_from_json(r, subsets[k], "subsets[" + std::to_string(k) + "].", version, any_row, a));
    }
    // Version 3 added the order and what goes with it; before, the order was
    // always the smallest first and nothing was counted.
    if (version >= 3) {
        // Comes after the subsets because the counted sizes are checked against the first of them.
        order_from_json(r, j, version, a);
    }
    // Version 4 added the residues of the quarters engine.
    if (version >= 4) {
        // From this version on the key must be there: null says that the search had no residues,
        // and a missing key is an error.
        if (const json &q = r.get(j, "residues"); !q.is_null()) {
            a.residues = residues_from_json(r, q);
        }
    }
    // Version 6 added the cells of a workbook read as their format shows them.
    if (version >= 6) {
        if (const json &c = r.get(j, "shown_cells"); !c.is_null()) {
            a.read.shown_cells = r.number<std::size_t>(c, "count", "shown_cells.");
            a.read.first_shown_line = r.number<std::size_t>(c, "first_line", "shown_cells.");
        }
    }
    return a;
}

// Prints what a search would do and cost. The line for the engine comes first, then lines that
// depend on its kind, and last the threads, memory, work and time that the kinds share.
void print_text(std::ostream &out, const plan_report &p)
{
    const zeroset::plan &c = p.chosen;
    out << "Plan for " << p.values << (p.values == 1 ? " value" : " values") << ", target "
        << format_amount(p.target, p.decimals) << " (no search was run):\n";
    out << "  engine     " << zeroset::to_string(c.method);
    if (c.method == zeroset::engine::mitm) {
        out << ": the low " << c.low_bits << " values tabled, the high " << c.high_bits << " enumerated";
    } else if (c.method == zeroset::engine::dp) {
        out << ": reachable sums over a span of " << c.dp_span;
    } else if (c.method == zeroset::engine::ksum) {
        out << ": subsets of 1, 2, 3, ... values in turn, each size by a meet in the middle";
    } else if (c.method == zeroset::engine::quarters) {
        out << ": the values in quarters of " << c.quarter_sizes[0] << ", " << c.quarter_sizes[1] << ", "
            << c.quarter_sizes[2] << " and " << c.quarter_sizes[3]
            << ", the sums of the lower two meeting those of the upper two one residue at a time";
    }
    out << "\n";
    if (c.method == zeroset::engine::quarters) {
        const std::uint64_t all = std::uint64_t{1} << c.residue_bits;
        out << "  residues   " << all << " (2^" << c.residue_bits << "), the sums of the lower half modulo 2^"
            << c.residue_bits;
        // The range is shown when it is less than the whole: with 3 residue bits the whole is 0 ..
        // 7, and a part of 4 .. 7 is named.
        if (c.residues.first != 0 || c.residues.last + 1 != all) {
            out << "; this part: " << c.residues.first << " .. " << c.residues.last;
        }
        out << "\n";
        // The masks that go first belong to the part that holds residue 0, so other parts do not
        // mention them.
        if (c.residues.first == 0) {
            out << "  first      the masks below 2^" << c.ordered_bits << " in mask order, by mitm: the low "
                << c.low_bits << " values tabled, the high " << c.high_bits << " enumerated\n";
        }
    }
    if (!c.sizes.empty()) {
        // For ksum the sizes are the whole plan. For another engine they are a cheap pass before
        // it, and the heading says so.
        out << (c.method == zeroset::engine::ksum ? "  sizes      "
                                                  : "  first      by size, where cheap beside it:\n  sizes      ")
            << "size  table       lookups     memory      estimate\n";
        for (const zeroset::plan::size_cost &k : c.sizes) {
            // A stream for each row keeps the precision and the left alignment from leaking into
            // out, where they would change the lines that follow. The size is aligned right,
            // before std::left takes effect for the columns after it.
            std::ostringstream row;
            row << std::setprecision(3) << "             " << std::setw(4) << k.size << "  " << std::left
                << std::setw(10) << k.table_entries << "  " << std::setw(10) << k.lookups << "  " << std::setw(10)
                << format_bytes(static_cast<double>(k.table_bytes)) << "  " << format_seconds(k.estimated_seconds);
            out << row.str() << "\n";
        }
    }
    out << "  threads    " << c.threads << "\n";
    out << "  memory     " << format_bytes(static_cast<double>(c.table_bytes)) << " of tables";
    // A budget of 0 stands for none given, and nothing is printed of it.
    if (p.memory_budget != 0) {
        out << " (budget " << format_bytes(static_cast<double>(p.memory_budget)) << ")";
    }
    out << "\n";
    std::ostringstream work;
    // Three significant digits are enough for an estimate, and its own stream again leaves the
    // caller's format alone.
    work << std::setprecision(3) << c.work;
    out << "  work       " << work.str() << (c.method == zeroset::engine::dp ? " bitset words" : " sums") << "\n";
    out << "  estimate   " << format_seconds(c.estimated_seconds) << " on this machine\n";
    if (!c.range.empty()) {
        out << "  masks      " << c.range.first << " .. " << c.range.last << "\n";
    }
}

// Shares its first keys with a record but holds no fingerprint, so answer_from_json refuses it and
// a plan cannot pass for an answer.
json to_json(const plan_report &p)
{
    json j = {{"zeroset", json_version}};
    put_text(j, "input", p.input);
    j["values"] = p.values;
    j["decimals"] = p.decimals;
    j["target"] = p.target;
    j["target_text"] = format_amount(p.target, p.decimals);
    j["memory_budget"] = p.memory_budget;
    j["plan"] = plan_json(p.chosen);
    return j;
}

} // namespace zeroset::cli
