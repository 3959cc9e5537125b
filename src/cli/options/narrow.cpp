#include "narrow.h"

#include "date.h"
#include "option_checks.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace zeroset::cli {

namespace {

std::string_view field_of(const record &r, std::size_t field)
{
    return field < r.fields.size() ? trimmed_cell(r.fields[field]) : std::string_view();
}

// One --where: the column and the texts that keep a row.
struct condition {
    std::size_t field = 0;
    std::set<std::string, std::less<>> values;
    std::string words;
};

// column "customer" is "K1" or "K7", a long list named in part.
std::string condition_words(const std::string &column, const std::vector<std::string> &values)
{
    constexpr std::size_t shown = 5;
    std::string words = column + " is ";
    for (std::size_t k = 0; k < values.size() && k < shown; ++k) {
        words += (k == 0 ? "" : k + 1 == values.size() ? " or " : ", ") + quote_value(values[k]);
    }
    if (values.size() > shown) {
        words += " or one of " + std::to_string(values.size() - shown) + " more";
    }
    return words;
}

// COLUMN=VALUE[,VALUE...]. The column is a header name given whole, '='
// and all, when the header has it (the longest such); else the text before
// the first '='. The values are a comma list, unless the column holds the
// whole text, commas and all, as one of its values.
condition read_condition(const table &t, std::string_view name, const std::string &text)
{
    const std::size_t first = text.find('=');
    if (first == std::string::npos) {
        throw usage_error("--where " + show_value(text) + ": expected COLUMN=VALUE, or COLUMN=VALUE,VALUE,...",
                          "where");
    }
    std::size_t split = first;
    if (t.header) {
        for (std::size_t at = text.find('=', first + 1); at != std::string::npos; at = text.find('=', at + 1)) {
            const auto &names = t.header->fields;
            if (std::find(names.begin(), names.end(), text.substr(0, at)) != names.end()) {
                split = at;
            }
        }
    }
    condition c;
    // Blanks around the column's name are the user's spacing, unless the
    // header has them.
    std::string column = text.substr(0, split);
    if (!t.header || std::find(t.header->fields.begin(), t.header->fields.end(), column) == t.header->fields.end()) {
        column = std::string(trimmed_cell(column));
    }
    c.field = select_column(t, name, column, "--where");
    const std::string_view given = std::string_view(text).substr(split + 1);
    std::vector<std::string> values;
    const bool whole = std::any_of(t.records.begin(), t.records.end(),
                                   [&](const record &r) { return field_of(r, c.field) == trimmed_cell(given); });
    if (whole || given.find(',') == std::string_view::npos) {
        values.emplace_back(trimmed_cell(given));
    } else {
        for (std::size_t start = 0;;) {
            const std::size_t comma = std::min(given.find(',', start), given.size());
            values.emplace_back(trimmed_cell(given.substr(start, comma - start)));
            if (comma == given.size()) {
                break;
            }
            start = comma + 1;
        }
    }
    c.values.insert(values.begin(), values.end());
    c.words = condition_words(column_description(t, c.field), values);
    return c;
}

day_number option_date(const std::string &text, std::optional<day_order> order, const char *field)
{
    try {
        return read_date(text, order);
    } catch (const date_error &e) {
        std::string option = std::string("--") + field;
        throw usage_error(option + ": " + e.what(), field);
    }
}

} // namespace

CLI::Validator days_validator()
{
    return {[](std::string &text) {
                // As set_option reads it: decimal digits only, handed on as
                // their canonical form (CLI11 would read 010 as octal).
                std::uint64_t days = 0;
                const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
                if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
                    return "expected a whole number of days, not " + quote_value(text);
                }
                text = std::to_string(days);
                return std::string();
            },
            ""};
}

void add_narrowing_options(CLI::App &app, find_request &request)
{
    app.add_option("--where", request.where,
                   "Search only the rows whose COLUMN holds VALUE (or one of a comma list); several must all hold (a "
                   "header name or a value that holds '=' or ',', given whole, is that one)")
        ->option_text("COLUMN=VALUE,...")
        ->allow_extra_args(false);
    app.add_option("--group-by", request.group_by,
                   "Search each group of rows with the same COLUMN apart, and rank the groups' answers")
        ->option_text("COLUMN");
    app.add_option("--date-column", request.date_column,
                   "The column of the rows' dates (2026-12-31, 31.12.2026, 12/31/2026 or 31/12/2026, as the column "
                   "settles; workbook date cells), for --from/--to or --within/--of")
        ->option_text("COLUMN");
    app.add_option("--from", request.from, "Search only the rows dated on or after DATE")->option_text("DATE");
    app.add_option("--to", request.to, "Search only the rows dated on or before DATE")->option_text("DATE");
    app.add_option("--within", request.within, "With --of: search only the rows dated in the DAYS days up to DATE")
        ->option_text("DAYS")
        ->transform(days_validator());
    app.add_option("--of", request.of, "The payment's date, the last day of --within's window")->option_text("DATE");
    app.add_option("--date-order", request.date_order,
                   "dmy or mdy: how dates with slashes are written, when no date of the column has a day above 12")
        ->option_text("dmy|mdy");
}

namespace {

// The field of the first option given that narrows or groups the rows, or
// nullptr.
const char *narrowing_field(const find_request &request)
{
    for (const auto &[field, given] : {std::pair<const char *, bool>{"where", !request.where.empty()},
                                       {"group_by", !request.group_by.empty()},
                                       {"date_column", !request.date_column.empty()},
                                       {"from", !request.from.empty()},
                                       {"to", !request.to.empty()},
                                       {"within", request.within.has_value()},
                                       {"of", !request.of.empty()},
                                       {"date_order", !request.date_order.empty()}}) {
        if (given) {
            return field;
        }
    }
    return nullptr;
}

} // namespace

bool narrows(const find_request &request)
{
    return narrowing_field(request) != nullptr;
}

void check_narrowing(const find_request &request, bool table)
{
    const bool range = !request.from.empty() || !request.to.empty();
    const bool within = request.within || !request.of.empty();
    if (const char *field = narrowing_field(request); !table && field != nullptr) {
        refuse_without_ledger(field, ": plain text has no columns");
    }
    if (range && within) {
        throw usage_error("--from/--to and --within/--of are two ways to give the window; give one",
                          request.within ? "within" : "of");
    }
    if (request.within.has_value() != !request.of.empty()) {
        throw usage_error(request.within ? "--within DAYS needs --of DATE, the payment's date: the window is the DAYS "
                                           "days up to it"
                                         : "--of DATE needs --within DAYS: the window is the DAYS days up to it",
                          request.within ? "within" : "of");
    }
    if ((range || within) && request.date_column.empty()) {
        throw usage_error(std::string(range ? (request.from.empty() ? "--to" : "--from") : "--within") +
                              " needs --date-column COLUMN, the column of the rows' dates",
                          range ? (request.from.empty() ? "to" : "from") : "within");
    }
    if (!request.date_column.empty() && !range && !within) {
        throw usage_error("--date-column needs a window: --from DATE and/or --to DATE, or --within DAYS --of DATE",
                          "date_column");
    }
    if (!request.date_order.empty() && request.date_order != "dmy" && request.date_order != "mdy") {
        throw usage_error("--date-order: expected dmy (31/12/2026) or mdy (12/31/2026), not " +
                              quote_value(request.date_order),
                          "date_order");
    }
    if (!request.date_order.empty() && request.date_column.empty()) {
        throw usage_error("--date-order goes with --date-column: it says how that column's dates are written",
                          "date_order");
    }
}

narrowed narrow_table(const find_request &request, table &t, std::string_view name)
{
    narrowed result;
    std::vector<condition> conditions;
    for (const auto &text : request.where) {
        conditions.push_back(read_condition(t, name, text));
    }
    if (!request.group_by.empty()) {
        result.group_field = select_column(t, name, request.group_by, "--group-by");
    }
    std::vector<bool> keep(t.records.size(), true);
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        for (const condition &c : conditions) {
            if (!c.values.contains(field_of(t.records[i], c.field))) {
                keep[i] = false;
                break;
            }
        }
    }
    std::vector<std::string> words;
    words.reserve(conditions.size() + 1);
    for (const condition &c : conditions) {
        words.push_back(c.words);
    }
    if (!request.date_column.empty()) {
        const std::size_t field = select_column(t, name, request.date_column, "--date-column");
        std::vector<std::size_t> dated;
        std::vector<std::string_view> texts;
        for (std::size_t i = 0; i < t.records.size(); ++i) {
            if (keep[i]) {
                dated.push_back(i);
                texts.push_back(field_of(t.records[i], field));
            }
        }
        const auto line_of = [&](std::size_t k) { return "line " + std::to_string(t.records[dated[k]].line); };
        std::optional<day_order> given;
        if (!request.date_order.empty()) {
            given = request.date_order == "dmy" ? day_order::day_first : day_order::month_first;
        }
        std::vector<day_number> days;
        date_style style;
        try {
            style = read_dates(texts, given, line_of, days);
        } catch (const date_error &e) {
            const record &r = t.records[dated[e.index()]];
            const std::size_t column =
                field < r.places.size() ? r.places[field].column : (r.places.empty() ? 1 : r.places.back().column);
            reject_at(name, r.line, column, column_description(t, field) + ": " + e.what());
        }
        if (style.order_detected) {
            result.dates = settled_dates{*style.order, column_name(t, field)};
        }
        std::optional<day_number> from;
        std::optional<day_number> to;
        if (!request.from.empty()) {
            from = option_date(request.from, style.order, "from");
        }
        if (!request.to.empty()) {
            to = option_date(request.to, style.order, "to");
        }
        if (request.within) {
            to = option_date(request.of, style.order, "of");
            // A window of more days than any calendar holds is all of it.
            from = *to - static_cast<day_number>(std::min<std::size_t>(*request.within, 10'000'000));
        }
        if (from && to && *from > *to) {
            throw usage_error("--from " + format_date(*from) + " is after --to " + format_date(*to) +
                                  ": the window is empty",
                              "from");
        }
        for (std::size_t k = 0; k < dated.size(); ++k) {
            if ((from && days[k] < *from) || (to && days[k] > *to)) {
                keep[dated[k]] = false;
            }
        }
        std::string window = column_description(t, field);
        if (request.within) {
            window += " from " + format_date(*from) + " to " + format_date(*to) + " (within " +
                      std::to_string(*request.within) + (*request.within == 1 ? " day" : " days") + " of " +
                      format_date(*to) + ")";
        } else if (from && to) {
            window += " from " + format_date(*from) + " to " + format_date(*to);
        } else if (from) {
            window += " on or after " + format_date(*from);
        } else {
            window += " on or before " + format_date(*to);
        }
        words.push_back(window);
    }
    if (!words.empty()) {
        result.kept = kept_rows{0, t.records.size(), words};
    }
    std::vector<record> kept;
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        (keep[i] ? kept : result.left_out).push_back(std::move(t.records[i]));
    }
    t.records = std::move(kept);
    if (result.kept) {
        result.kept->kept = t.records.size();
    }
    return result;
}

std::vector<row_group> groups_of(const input &values)
{
    std::vector<row_group> groups;
    std::map<std::string, std::size_t, std::less<>> known;
    for (std::size_t i = 0; i < values.rows.size(); ++i) {
        const std::vector<std::string> &fields = values.rows[i].fields;
        const std::string_view text =
            *values.group_field < fields.size() ? trimmed_cell(fields[*values.group_field]) : std::string_view();
        auto at = known.find(text);
        if (at == known.end()) {
            at = known.emplace(std::string(text), groups.size()).first;
            groups.push_back(row_group{std::string(text), {}});
        }
        groups[at->second].members.push_back(i);
    }
    return groups;
}

void select_group(input &values, const std::vector<row> &all, const std::optional<kept_rows> &before,
                  const row_group &group)
{
    values.rows.clear();
    values.values.clear();
    for (const std::size_t i : group.members) {
        values.rows.push_back(all[i]);
        values.values.push_back(all[i].value);
    }
    kept_rows k = before.value_or(kept_rows{all.size(), all.size() + values.left_out.size(), {}});
    k.kept = group.members.size();
    k.conditions.push_back(condition_words(values.group_column, {group.value}));
    values.read.kept = k;
}

} // namespace zeroset::cli
