/*
 * Turns what narrowed an answer into lines of text and into the JSON keys "kept", "dates" and
 * "fewer_rows", and reads those keys back into an answer. The writer puts null where a value is
 * absent, and the reader demands the key itself, so null means absent while a missing key is an
 * error. Bad input ends in the exception that json_fields throws, naming the field.
 */
#include "narrowed.h"

#include "json_fields.h"

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

std::string rows_word(const answer &a, std::size_t n)
{
    return std::to_string(n) + (a.rows_word ? " row" : " value") + (n == 1 ? "" : "s");
}

const char *order_name(day_order order)
{
    return order == day_order::day_first ? "dmy" : "mdy";
}

} // namespace

std::string narrowing_lines(const answer &a)
{
    std::string text;
    if (a.read.kept) {
        const kept_rows &k = *a.read.kept;
        text += "Searched only the " + std::to_string(k.kept) + " of the " + rows_word(a, k.of) + " where ";
        // The last condition is joined with "and", the earlier ones with commas: A, B and C for
        // three, A and B for two.
        for (std::size_t i = 0; i < k.conditions.size(); ++i) {
            text += (i == 0 ? "" : i + 1 == k.conditions.size() ? " and " : ", ") + k.conditions[i];
        }
        text += ": every statement below is of these.\n";
    }
    if (a.read.dates) {
        text += std::string("Dates read ") +
                (a.read.dates->order == day_order::day_first ? "day first (31/12/2026)" : "month first (12/31/2026)") +
                ", as column " + quote_value(a.read.dates->column) + " shows.\n";
    }
    return text;
}

std::string fewer_rows_line(const answer &a)
{
    if (!a.fewer_rows) {
        return {};
    }
    return rows_word(a, *a.fewer_rows) + " would do: --fewest gives the fewest first.\n";
}

void put_narrowing(json &j, const answer &a)
{
    if (a.read.kept) {
        j["kept"] = {{"rows", a.read.kept->kept}, {"of", a.read.kept->of}, {"conditions", a.read.kept->conditions}};
    } else {
        j["kept"] = nullptr;
    }
    j["dates"] = a.read.dates
                     ? json{{"order", order_name(a.read.dates->order)}, {"column", printable(a.read.dates->column)}}
                     : json(nullptr);
    j["fewer_rows"] = a.fewer_rows ? json(*a.fewer_rows) : json(nullptr);
}

void narrowing_from_json(const json &j, std::string_view name, answer &a)
{
    const json_fields r(name, "record");
    if (const json &k = r.get(j, "kept"); !k.is_null()) {
        // Built apart and moved into the answer after the checks, so a failure here leaves
        // a.read.kept as it was.
        kept_rows kept;
        kept.kept = r.number<std::size_t>(k, "rows", "kept.");
        kept.of = r.number<std::size_t>(k, "of", "kept.");
        const json &conditions = r.get(k, "conditions", "kept.");
        if (!conditions.is_array()) {
            r.fail("kept.conditions", "must be an array of texts");
        }
        for (const json &c : conditions) {
            if (!c.is_string()) {
                r.fail("kept.conditions", "must be an array of texts");
            }
            kept.conditions.push_back(c.get<std::string>());
        }
        // Equal counts pass: conditions may keep all the rows, but 7 kept of 5 is refused.
        if (kept.kept > kept.of) {
            r.fail("kept.rows", "is more than kept.of");
        }
        a.read.kept = std::move(kept);
    }
    if (const json &d = r.get(j, "dates"); !d.is_null()) {
        const std::string order = r.text(d, "order", "dates.");
        // These are the two words order_name writes; a new order needs a change in both places.
        if (order != "dmy" && order != "mdy") {
            r.fail("dates.order", R"(must be "dmy" or "mdy")");
        }
        a.read.dates = settled_dates{order == "dmy" ? day_order::day_first : day_order::month_first,
                                     r.text(d, "column", "dates.")};
    }
    if (const json &f = r.get(j, "fewer_rows"); !f.is_null()) {
        // Read through the parent object rather than through f, so that an error names
        // "fewer_rows".
        a.fewer_rows = r.number<std::size_t>(j, "fewer_rows");
    }
}

} // namespace zeroset::cli
