#include "ledger.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace zeroset::cli {

namespace {

__extension__ typedef __int128 exact_sum; // NOLINT(modernize-use-using): __extension__ takes no alias

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

enum class side { none, debit, credit };

// What a marker word says: S/H and Soll/Haben (German ledgers), DR/CR and
// Debit/Credit; in a column of its own also D/C, where a single letter
// cannot be part of the amount.
side marker_side(std::string_view word, bool own_column)
{
    const std::string w = lowered(word);
    if (w == "s" || w == "soll" || w == "dr" || w == "debit" || (own_column && (w == "d" || w == "db"))) {
        return side::debit;
    }
    if (w == "h" || w == "haben" || w == "cr" || w == "credit" || (own_column && w == "c")) {
        return side::credit;
    }
    return side::none;
}

// An amount and the marker word after it ("1.234,56 H", "12.50CR"), or the
// text as it is when it ends in no marker.
struct marked {
    std::string_view amount;
    std::string_view marker;
    side said = side::none;
};

marked split_marker(std::string_view text)
{
    std::size_t k = text.size();
    while (k > 0 && is_letter(text[k - 1])) {
        --k;
    }
    const side said = marker_side(text.substr(k), false);
    const std::string_view amount = trimmed_cell(text.substr(0, k));
    if (said == side::none || amount.empty()) {
        return marked{text, {}, side::none};
    }
    return marked{amount, text.substr(k), said};
}

// Words that name a total line, in the languages of the exports met.
bool is_total_word(std::string_view word)
{
    constexpr std::array<std::string_view, 22> words = {
        "total",       "totals",   "subtotal",      "grandtotal", "sum",     "summe", "summen", "gesamt",
        "gesamtsumme", "endsumme", "zwischensumme", "saldo",      "balance", "somme", "totale", "totaal",
        "suma",        "summa",    "totalt",        "yhteensä",   "razem",   "celkem"};
    const std::string w = lowered(word);
    return std::find(words.begin(), words.end(), w) != words.end();
}

bool names_a_total(std::string_view field)
{
    std::size_t k = 0;
    while (k < field.size()) {
        // Words are runs of anything but ASCII blanks, digits and punctuation,
        // so that "Summe:" and "Yhteensä" are words.
        const auto separates = [](char c) {
            return c == ' ' || c == '\t' || c == ':' || c == '.' || c == ',' || c == '-' || c == '(' || c == ')' ||
                   (c >= '0' && c <= '9');
        };
        while (k < field.size() && separates(field[k])) {
            ++k;
        }
        const std::size_t start = k;
        while (k < field.size() && !separates(field[k])) {
            ++k;
        }
        if (k > start && is_total_word(field.substr(start, k - start))) {
            return true;
        }
    }
    return false;
}

// "line 5", "lines 5 and 9", "lines 5, 9 and 12"; past ten lines, the first
// ten and how many more.
std::string line_list(const std::vector<std::size_t> &lines)
{
    constexpr std::size_t shown = 10;
    std::string list = lines.size() == 1 ? "line " : "lines ";
    const std::size_t named = lines.size() > shown + 1 ? shown : lines.size();
    for (std::size_t k = 0; k < named; ++k) {
        list += (k == 0 ? "" : (k + 1 == lines.size() ? " and " : ", ")) + std::to_string(lines[k]);
    }
    if (named < lines.size()) {
        list += " and " + std::to_string(lines.size() - named) + " more";
    }
    return list;
}

std::string rows_count(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " row" : " rows");
}

std::string line_of(const row &r)
{
    return "line " + std::to_string(r.line);
}

// Whether field `k` of a row is part of its amount: the value, its sign or
// its currency.
bool is_amount_field(const ledger_layout &layout, std::size_t k)
{
    return k == layout.value_field || (layout.sign && k == layout.sign->field) ||
           (layout.currency && k == layout.currency->field);
}

// Whether a row's fields other than the amount's are all empty.
bool others_empty(const row &r, const ledger_layout &layout)
{
    for (std::size_t k = 0; k < r.fields.size(); ++k) {
        const bool amount = is_amount_field(layout, k);
        if (!amount && !trimmed_cell(r.fields[k]).empty()) {
            return false;
        }
    }
    return true;
}

// Whether a row with its other fields empty stands out as a total line: most
// rows of the ledger have something there (a number, a date, a name), so
// that a ledger of bare amounts never has its rows taken for totals.
bool emptiness_tells(const std::vector<row> &rows, const std::vector<bool> &keep, const ledger_layout &layout)
{
    std::size_t filled = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (keep[i]) {
            ++kept;
            filled += others_empty(rows[i], layout) ? 0 : 1;
        }
    }
    return 2 * filled > kept;
}

// How a row looks like a total line: one of its other fields names a total,
// or they are empty where the ledger's rows have something.
enum class total_look { none, named, bare };

total_look looks_like_total(const row &r, const ledger_layout &layout, bool empty_tells)
{
    for (std::size_t k = 0; k < r.fields.size(); ++k) {
        if (!is_amount_field(layout, k) && names_a_total(r.fields[k])) {
            return total_look::named;
        }
    }
    return empty_tells && others_empty(r, layout) ? total_look::bare : total_look::none;
}

// Whether a row of amount `v`, equal to a sum of others, is their total: a
// bare row of 0 is not, as every balanced ledger would make one a total.
bool is_total(const row &r, exact_sum v, const ledger_layout &layout, bool empty_tells)
{
    const total_look look = looks_like_total(r, layout, empty_tells);
    return look == total_look::named || (look == total_look::bare && v != 0);
}

// The rows that stand for the total of others: each the sum of every row
// above it, or of those since the total above it (a subtotal), or, at any
// place, of all the other rows.
std::vector<std::size_t> total_rows(const std::vector<row> &rows, const ledger_layout &layout)
{
    std::vector<bool> total(rows.size(), false);
    const bool empty_tells = emptiness_tells(rows, std::vector<bool>(rows.size(), true), layout);
    exact_sum above = 0;
    exact_sum since = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const exact_sum v = rows[i].value;
        if ((v == above || v == since) && is_total(rows[i], v, layout, empty_tells)) {
            total[i] = true;
            since = 0;
            continue;
        }
        above += v;
        since += v;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const exact_sum v = rows[i].value;
        if (!total[i] && v == above - v && is_total(rows[i], v, layout, empty_tells)) {
            total[i] = true;
            break;
        }
    }
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (total[i]) {
            found.push_back(i);
        }
    }
    return found;
}

} // namespace

side_column column_beside(const table &t, std::size_t field)
{
    side_column f{field, column_description(t, field), column_name(t, field), {}, {}};
    f.places.reserve(t.records.size());
    for (const record &r : t.records) {
        if (!r.kinds.empty()) {
            f.stored.resize(f.places.size(), false);
            f.stored.push_back(field < r.kinds.size() && r.kinds[field] == cell_kind::number);
        }
        if (field < r.places.size()) {
            f.places.push_back(r.places[field]);
        } else {
            f.places.push_back(r.places.empty() ? field_place{r.line, 1} : r.places.back());
        }
    }
    return f;
}

namespace {

// Each row's amount as the steps of read_ledger read it, one entry a row.
struct ledger_amounts {
    std::vector<std::size_t> lines;
    std::vector<std::string_view> texts;   // as written, for messages
    std::vector<std::string_view> amounts; // without the blanks around it and a marker after it
    std::vector<std::string_view> credits; // beside a debit column, the credit column's
    std::vector<side> markers;
    std::vector<std::string_view> marker_texts;
    std::vector<bool> keep;
    std::vector<std::string> currency;
    std::vector<std::int64_t> debit; // beside a credit column, the debit column's
    std::vector<std::int64_t> value;

    explicit ledger_amounts(std::size_t n)
        : lines(n), texts(n), amounts(n), credits(n), markers(n, side::none), marker_texts(n), keep(n, true),
          currency(n), debit(n, 0), value(n, 0)
    {
    }
};

// How the steps name a row in a message and refuse: at a row's amount (a
// byte offset in it), at its marker column, at the target, or the column
// as a whole. Each gives the exception to throw.
struct amount_places {
    std::function<std::string(std::size_t)> where;
    std::function<std::exception_ptr(std::size_t, std::size_t, const std::string &)> at_amount;
    std::function<std::exception_ptr(std::size_t, const std::string &)> at_marker;
    std::function<std::exception_ptr(const std::string &)> at_target;
    std::function<std::exception_ptr(const std::string &)> at_column;
};

// Markers after the amounts ("1.234,56 H", "12.50CR") taken off them: the
// column's signs then come from the markers.
void split_suffixes(ledger_amounts &a, reading &read)
{
    for (std::size_t i = 0; i < a.amounts.size(); ++i) {
        const marked m = split_marker(a.amounts[i]);
        if (m.said != side::none) {
            read.signs = sign_source::suffix;
            a.amounts[i] = m.amount;
            a.markers[i] = m.said;
            a.marker_texts[i] = m.marker;
        }
    }
}

// One currency to a column, or the rows of the one that `wanted` names
// kept and the others left out; a target with a currency must be in it.
// `a.currency` holds each row's. `of_column` says the column in a
// message ("of column \"amount\""); `names` names the option that keeps
// one currency, in its refusals and in the refusal of a mix.
void settle_currency(ledger_amounts &a, const std::optional<std::string> &wanted, const std::string &of_column,
                     const option_names &names, std::string_view target, const amount_places &places, reading &read)
{
    const auto option = [&names](const std::string &code) {
        return std::string(names.currency_given) + code + std::string(names.currency_closed);
    };
    const std::size_t n = a.amounts.size();
    std::vector<std::pair<std::string, std::size_t>> seen; // each currency and the first row in it
    for (std::size_t i = 0; i < n; ++i) {
        if (a.keep[i] && !a.currency[i].empty() &&
            std::none_of(seen.begin(), seen.end(), [&](const auto &s) { return s.first == a.currency[i]; })) {
            seen.emplace_back(a.currency[i], i);
        }
    }
    if (wanted) {
        read.currency = *wanted;
        if (seen.empty()) {
            // Then nothing tells the rows of that currency from the others.
            std::rethrow_exception(places.at_column(option(read.currency) + ": no amount" + of_column +
                                                    " names a currency, so none can be told from another"));
        }
        if (std::none_of(seen.begin(), seen.end(), [&](const auto &s) { return s.first == read.currency; })) {
            std::string held;
            for (std::size_t k = 0; k < seen.size(); ++k) {
                held += (k == 0 ? "" : (k + 1 == seen.size() ? " and " : ", ")) + seen[k].first;
            }
            std::rethrow_exception(places.at_column(option(read.currency) + ": no row" + of_column + " is in " +
                                                    read.currency + " (it holds " + held + ")"));
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (a.keep[i] && !a.currency[i].empty() && a.currency[i] != read.currency) {
                a.keep[i] = false;
                read.other_currency.push_back(a.lines[i]);
            }
        }
    } else if (seen.size() > 1) {
        const std::size_t first = seen[0].second;
        const std::size_t second = seen[1].second;
        std::rethrow_exception(places.at_amount(second, 0,
                                                places.where(second) + " is in " + seen[1].first + ", " +
                                                    places.where(first) + " in " + seen[0].first +
                                                    ": a column that mixes currencies is not summed" + " (" +
                                                    option(seen[0].first) + " keeps the rows of one)"));
    } else if (!seen.empty()) {
        read.currency = seen[0].first;
    }
    if (const std::string target_currency = amount_currency(target);
        !target_currency.empty() && !read.currency.empty() && target_currency != read.currency) {
        std::rethrow_exception(
            places.at_target(quote_value(target) + " is in " + target_currency + ", the values in " + read.currency));
    }
}

// The signs that markers give the values read: a credit's is minus. Every
// value read needs a marker once one has, and none has a sign of its own.
void apply_markers(ledger_amounts &a, const amount_places &places, reading &read)
{
    const std::size_t n = a.amounts.size();
    std::optional<std::size_t> marked_row;
    std::optional<std::size_t> unmarked_row;
    for (std::size_t i = 0; i < n; ++i) {
        if (!a.keep[i] || (read.signs != sign_source::suffix && read.signs != sign_source::marker_column)) {
            continue;
        }
        if (a.markers[i] == side::none) {
            if (a.value[i] != 0 && !unmarked_row) {
                unmarked_row = i;
            }
            continue;
        }
        marked_row = marked_row.value_or(i);
        if (a.value[i] < 0) {
            std::rethrow_exception(places.at_amount(i, 0,
                                                    quote_value(a.texts[i]) + " has a sign of its own and the " +
                                                        (a.markers[i] == side::debit ? "debit" : "credit") +
                                                        " marker " + quote_value(a.marker_texts[i]) +
                                                        ": give one of them"));
        }
        if (a.markers[i] == side::credit) {
            a.value[i] = -a.value[i];
        }
    }
    if (read.signs == sign_source::suffix && !marked_row) {
        // Only rows left out had markers: the rows read have their own signs.
        read.signs = sign_source::amount;
    } else if (unmarked_row) {
        const std::size_t i = *unmarked_row;
        if (read.signs == sign_source::marker_column) {
            std::rethrow_exception(
                places.at_marker(i, "no debit or credit marker beside the amount " + quote_value(a.texts[i])));
        }
        std::rethrow_exception(places.at_amount(i, 0,
                                                quote_value(a.texts[i]) + " has no debit or credit marker, but " +
                                                    places.where(*marked_row) + " has one (" +
                                                    quote_value(a.marker_texts[*marked_row]) +
                                                    "): the column's signs would mean two things"));
    }
}

// Each row's amount and the markers from a marker column or after the
// amounts; with a debit and a credit column, the credit beside it.
void take_amounts(const std::vector<row> &rows, const ledger_layout &layout, const std::string_view name,
                  ledger_amounts &a, reading &read)
{
    const side_column *sign = layout.sign ? &*layout.sign : nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        a.lines[i] = rows[i].line;
        a.texts[i] = rows[i].text;
        a.amounts[i] = trimmed_cell(rows[i].text);
        if (sign == nullptr) {
            continue;
        }
        const std::string_view other =
            sign->field < rows[i].fields.size() ? trimmed_cell(rows[i].fields[sign->field]) : "";
        if (layout.signs == sign_source::debit_credit) {
            a.credits[i] = other;
        } else if (!other.empty()) {
            a.markers[i] = marker_side(other, true);
            a.marker_texts[i] = other;
            if (a.markers[i] == side::none) {
                reject_at(name, rows[i].line, sign->places.at(i).column,
                          sign->description + ": " + quote_value(other) +
                              " is no debit or credit marker (S or H, Soll or Haben, D or C, DR or CR, Debit or "
                              "Credit)");
            }
        }
    }
    if (layout.signs == sign_source::amount) {
        split_suffixes(a, read);
    }
    if (sign != nullptr) {
        read.sign_columns = layout.signs == sign_source::debit_credit
                                ? std::vector<std::string>{layout.value_name, sign->name}
                                : std::vector<std::string>{sign->name};
    }
}

// Rows with no amount (a cancelled row, a footer that counts the rows) left
// out, or refused where the options are strict.
void leave_out_empty(const std::vector<row> &rows, const ledger_layout &layout, const ledger_options &options,
                     const amount_places &places, ledger_amounts &a, reading &read)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!a.amounts[i].empty() || !a.credits[i].empty()) {
            continue;
        }
        if (options.strict) {
            std::rethrow_exception(places.at_amount(
                i, 0,
                layout.signs == sign_source::debit_credit
                    ? "no amount in the debit or the credit column (--strict refuses a row without one)"
                    : "no amount (--strict refuses a row without one)"));
        }
        a.keep[i] = false;
        read.empty.push_back(rows[i].line);
    }
}

// Each row's currency: its amount's, or its currency column's, which must
// agree where both say one.
void row_currencies(const std::vector<row> &rows, const value_column &column, const ledger_layout &layout,
                    const amount_places &places, ledger_amounts &a)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!a.keep[i]) {
            continue;
        }
        a.currency[i] = amount_currency(a.amounts[i].empty() ? a.credits[i] : a.amounts[i]);
        if (!layout.currency) {
            continue;
        }
        const side_column &c = *layout.currency;
        const std::string_view cell = c.field < rows[i].fields.size() ? trimmed_cell(rows[i].fields[c.field]) : "";
        const std::string named = currency_named(cell);
        if (!cell.empty() && named.empty()) {
            reject_at(column.name, rows[i].line, c.places.at(i).column,
                      c.description + ": " + quote_value(cell) + " is no currency");
        }
        if (!named.empty() && !a.currency[i].empty() && named != a.currency[i]) {
            std::rethrow_exception(places.at_amount(i, 0,
                                                    quote_value(rows[i].text) + " is in " + a.currency[i] + ", but " +
                                                        c.description + " says " + named));
        }
        if (!named.empty()) {
            a.currency[i] = named;
        }
    }
}

// The amounts of the rows kept, debit and credit alike, read as one column
// so that they settle one decimal mark and one scale; each row's value is
// its debit minus its credit. A row with both is a total line when each is
// the sum of those above it (as a ledger's "Summe" line of both columns has
// them), left out unless totals are kept; any other is refused.
void read_values_of_rows(const std::vector<row> &rows, const value_column &column, const ledger_layout &layout,
                         std::string_view target, const amount_options &given, const ledger_options &options,
                         const amount_places &places, ledger_amounts &a, std::int64_t &target_units, reading &read)
{
    const std::size_t n = rows.size();
    const std::string_view name = column.name;
    const side_column *sign = layout.sign ? &*layout.sign : nullptr;
    struct piece {
        std::size_t row = 0;
        bool credit = false;
    };
    std::vector<piece> pieces;
    std::vector<column_value> values;
    for (std::size_t i = 0; i < n; ++i) {
        if (!a.keep[i]) {
            continue;
        }
        if (!a.amounts[i].empty()) {
            pieces.push_back(piece{i, false});
            values.push_back(column_value{a.amounts[i], rows[i].stored_number});
        }
        if (sign != nullptr && !a.credits[i].empty()) {
            pieces.push_back(piece{i, true});
            values.push_back(column_value{a.credits[i], !sign->stored.empty() && sign->stored.at(i)});
        }
    }
    const auto where = [&](std::size_t k) {
        return k < pieces.size() ? line_of(rows[pieces[k].row]) : std::string("--target");
    };
    std::vector<std::int64_t> units;
    try {
        read.style = read_column(values, target, given, where, units);
    } catch (const column_error &e) {
        if (e.index() == pieces.size()) {
            std::rethrow_exception(places.at_target(e.what()));
        }
        const piece &p = pieces[e.index()];
        const row &r = rows[p.row];
        if (p.credit) {
            reject_at(name, r.line, sign->places.at(p.row).column, sign->description + ": " + e.what());
        }
        const std::size_t offset = static_cast<std::size_t>(a.amounts[p.row].data() - r.text.data()) + e.offset();
        std::rethrow_exception(places.at_amount(p.row, offset, e.what()));
    }
    target_units = units.back();

    std::vector<std::int64_t> &debit = a.debit;
    std::vector<std::int64_t> credit(n, 0);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        (pieces[k].credit ? credit : debit)[pieces[k].row] = units[k];
    }
    exact_sum debits = 0;
    exact_sum credits_above = 0;
    const bool empty_tells = emptiness_tells(rows, a.keep, layout);
    for (std::size_t i = 0; i < n; ++i) {
        if (!a.keep[i]) {
            continue;
        }
        if (debit[i] != 0 && credit[i] != 0) {
            const bool total = layout.table && debit[i] == debits && credit[i] == credits_above &&
                               is_total(rows[i], debit[i], layout, empty_tells);
            if (!total) {
                reject_at(name, rows[i].line, sign->places.at(i).column,
                          "both " + column.description + " and " + sign->description +
                              " hold an amount; a row is a debit or a credit");
            }
            if (!options.keep_totals) {
                a.keep[i] = false;
                read.totals.push_back(rows[i].line);
                continue;
            }
        }
        debits += debit[i];
        credits_above += credit[i];
        if (__builtin_sub_overflow(debit[i], credit[i], &a.value[i])) {
            reject_at(name, rows[i].line, sign->places.at(i).column,
                      sign->description + ": " + quote_value(a.credits[i]) + " is beyond a 64-bit amount as a credit");
        }
    }
}

// The value as the answer shows it says its sign: a credit with a minus, a
// marker from its own column after the amount.
void show_signs(std::vector<row> &rows, const ledger_layout &layout, const ledger_amounts &a)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!a.keep[i]) {
            continue;
        }
        if (layout.signs == sign_source::debit_credit && !a.credits[i].empty() && a.debit[i] == 0) {
            rows[i].text = "-" + std::string(a.credits[i]);
            rows[i].column = layout.sign->places.at(i).column;
        } else if (layout.signs == sign_source::marker_column && a.markers[i] != side::none) {
            rows[i].text = std::string(a.amounts[i]) + " " + std::string(a.marker_texts[i]);
        }
    }
}

// The rows that stand for the total of others left out, unless kept.
void leave_out_totals(std::vector<row> &rows, std::vector<row> &left_out, const ledger_layout &layout, reading &read)
{
    std::vector<bool> total(rows.size(), false);
    for (const std::size_t k : total_rows(rows, layout)) {
        total[k] = true;
        read.totals.push_back(rows[k].line);
    }
    std::vector<row> rest;
    rest.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        (total[i] ? left_out : rest).push_back(std::move(rows[i]));
    }
    rows = std::move(rest);
    std::sort(read.totals.begin(), read.totals.end());
}

} // namespace

void read_ledger(std::vector<row> &rows, std::vector<row> &left_out, const value_column &column,
                 const ledger_layout &layout, std::string_view target, const amount_options &given,
                 const ledger_options &options, std::int64_t &target_units, reading &read)
{
    read.signs = layout.signs;
    const std::size_t n = rows.size();
    const std::string_view name = column.name;
    const auto describe = [&](const std::string &what) {
        return column.description.empty() ? what : column.description + ": " + what;
    };
    const amount_places places{
        [&](std::size_t i) { return line_of(rows[i]); },
        [&](std::size_t i, std::size_t offset, const std::string &what) {
            const std::size_t at = column.exact_columns ? rows[i].column + offset : rows[i].column;
            try {
                reject_at(name, rows[i].line, at, describe(what));
            } catch (...) {
                return std::current_exception();
            }
        },
        [&](std::size_t i, const std::string &what) {
            try {
                reject_at(name, rows[i].line, layout.sign->places.at(i).column, layout.sign->description + ": " + what);
            } catch (...) {
                return std::current_exception();
            }
        },
        [](const std::string &what) { return std::make_exception_ptr(target_error("--target: " + what)); },
        [&](const std::string &what) { return std::make_exception_ptr(input_error(std::string(name) + ": " + what)); },
    };
    ledger_amounts a(n);
    take_amounts(rows, layout, name, a, read);
    leave_out_empty(rows, layout, options, places, a, read);
    row_currencies(rows, column, layout, places, a);
    settle_currency(a, options.currency, column.description.empty() ? "" : " of " + column.description, option_names{},
                    target, places, read);
    read_values_of_rows(rows, column, layout, target, given, options, places, a, target_units, read);
    apply_markers(a, places, read);
    show_signs(rows, layout, a);
    std::vector<row> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].value = a.value[i];
        (a.keep[i] ? kept : left_out).push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
    if (layout.table && !options.keep_totals) {
        leave_out_totals(rows, left_out, layout, read);
    }
    std::stable_sort(left_out.begin(), left_out.end(), [](const row &a, const row &b) { return a.line < b.line; });
}

amount_style read_amount_texts(const std::vector<column_value> &values, const column_value &target,
                               const amount_options &given, const std::optional<std::string> &currency,
                               const std::function<std::string(std::size_t)> &where, std::vector<std::int64_t> &units,
                               std::vector<std::size_t> &left_out, const option_names &names)
{
    const std::size_t n = values.size();
    const auto at = [](std::size_t i, std::size_t offset, const std::string &what) {
        return std::make_exception_ptr(column_error(i, offset, what));
    };
    const amount_places places{
        where,
        at,
        [&](std::size_t i, const std::string &what) { return at(i, 0, what); },
        [&](const std::string &what) { return at(n, 0, what); },
        [&](const std::string &what) { return at(n, 0, what); },
    };
    reading read;
    ledger_amounts a(n);
    for (std::size_t i = 0; i < n; ++i) {
        a.lines[i] = i;
        a.texts[i] = values[i].text;
        a.amounts[i] = trimmed_cell(values[i].text);
    }
    split_suffixes(a, read);
    for (std::size_t i = 0; i < n; ++i) {
        a.currency[i] = amount_currency(a.amounts[i]);
    }
    settle_currency(a, currency, "", names, target.text, places, read);
    left_out = read.other_currency;
    // Only the values kept are read, as the command reads only the rows it
    // keeps: their mark and decimals are the column's. kept[k] is the index
    // of the k-th among the caller's.
    std::vector<std::size_t> kept;
    std::vector<column_value> amounts;
    kept.reserve(n);
    amounts.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (a.keep[i]) {
            kept.push_back(i);
            amounts.push_back(column_value{a.amounts[i], values[i].stored_number});
        }
    }
    // The target is read as one of the column, so that a number's text is
    // read as a number; "0", which says no mark and no decimals, stands for
    // the target that read_column reads last.
    amounts.push_back(target);
    const auto index_of = [&](std::size_t k) { return k < kept.size() ? kept[k] : n; };
    amount_style style;
    try {
        style = read_column(
            amounts, "0", given, [&](std::size_t k) { return where(index_of(k)); }, units, names);
    } catch (const column_error &e) {
        throw column_error(index_of(e.index()), e.offset(), e.what());
    }
    units.pop_back();
    for (std::size_t k = 0; k < kept.size(); ++k) {
        a.value[kept[k]] = units[k];
    }
    apply_markers(a, places, read);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        units[k] = a.value[kept[k]];
    }
    return style;
}

std::string currency_named(std::string_view given)
{
    const std::string text(trimmed_cell(given));
    if (text.empty() || text.size() > max_amount_bytes / 2) {
        return {};
    }
    if (std::string code = amount_currency("1 " + text); !code.empty()) {
        return code;
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return amount_currency("1 " + upper);
}

std::string ledger_said(const reading &read)
{
    std::string said;
    const auto add = [&said](const std::string &sentence) { said += (said.empty() ? "" : " ") + sentence; };
    switch (read.signs) {
    case sign_source::amount:
        break;
    case sign_source::suffix:
        add("Debits (S, Soll, DR) read as plus and credits (H, Haben, CR) as minus, as the markers after the amounts "
            "say.");
        break;
    case sign_source::marker_column:
        add("Debits read as plus and credits as minus, as column " + quote_value(read.sign_columns.at(0)) + " says.");
        break;
    case sign_source::debit_credit:
        add("Each row is its debit (column " + quote_value(read.sign_columns.at(0)) + ") minus its credit (column " +
            quote_value(read.sign_columns.at(1)) + ").");
        break;
    }
    if (!read.other_currency.empty()) {
        add("Left out " + rows_count(read.other_currency.size()) + " in another currency than " + read.currency + " (" +
            line_list(read.other_currency) + ").");
    }
    if (!read.empty.empty()) {
        add("Left out " + rows_count(read.empty.size()) + " with no amount (" + line_list(read.empty) + ").");
    }
    if (!read.totals.empty()) {
        add("Left out " + line_list(read.totals) + (read.totals.size() == 1 ? " as a total" : " as totals") +
            " (the sum of the rows above or of all the others; --keep-totals reads " +
            (read.totals.size() == 1 ? "it as a row" : "them as rows") + ").");
    }
    return said;
}

} // namespace zeroset::cli
