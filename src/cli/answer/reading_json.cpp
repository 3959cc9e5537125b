/*
 * Writes how an input was read into the JSON of an answer, and rebuilds the same record from such
 * JSON while checking its rules. The two directions share one table of sign names, and null stands
 * for an empty or zero field. The names of the sign columns pass through callbacks of the caller,
 * which decide how their bytes are kept. Reading back has an order to keep: the currency comes
 * before the rows left out for another one, and the signs before their columns.
 */
#include "reading_json.h"

#include <array>
#include <utility>

namespace zeroset::cli {

namespace {

using json = nlohmann::ordered_json;

// Both directions look names up here. A new source also needs its column count in
// sign_column_count and its name in the error text for "signs" in reading_from_json.
constexpr std::array<std::pair<sign_source, const char *>, 4> sign_names = {{
    {sign_source::amount, "amount"},
    {sign_source::suffix, "suffix"},
    {sign_source::marker_column, "marker_column"},
    {sign_source::debit_credit, "debit_credit"},
}};

// How many columns the signs come from.
std::size_t sign_column_count(sign_source s)
{
    return s == sign_source::marker_column ? 1 : s == sign_source::debit_credit ? 2 : 0;
}

// Lines count from 1 and must rise strictly, so a duplicate is refused as well: [3, 7, 7] fails at
// the second 7, and [0] at its first entry. An empty array is accepted and gives an empty list.
std::vector<std::size_t> lines_from_json(const json_fields &r, const json &left_out, const std::string &key)
{
    const json &lines = r.array(left_out, key, "left_out.");
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        out.push_back(r.number_at<std::size_t>(lines, k, "left_out." + key));
        if (out.back() == 0 || (k > 0 && out[k - 1] >= out.back())) {
            r.fail("left_out." + key, "must hold lines from 1 on, in increasing order");
        }
    }
    return out;
}

} // namespace

void put_reading(json &j, const reading &read, const put_input_text &put_text)
{
    j["encoding"] = read.encoding.empty() ? json(nullptr) : json(read.encoding);
    j["header_line"] = read.header_line == 0 ? json(nullptr) : json(read.header_line);
    j["shown_cells"] = read.shown_cells == 0 ? json(nullptr)
                                             : json{{"count", read.shown_cells}, {"first_line", read.first_shown_line}};
    j["currency"] = read.currency.empty() ? json(nullptr) : json(read.currency);
    j["left_out"] = {{"empty", read.empty}, {"other_currency", read.other_currency}, {"totals", read.totals}};
    for (const auto &[source, name] : sign_names) {
        if (source == read.signs) {
            j["signs"] = name;
        }
    }
    json columns = json::array();
    for (const auto &column : read.sign_columns) {
        json one = json::object();
        put_text(one, "name", column);
        columns.push_back(std::move(one));
    }
    j["sign_columns"] = std::move(columns);
}

// Fills read in place: a null leaves its field as the caller passed it, and the sign columns are
// appended. So read has to come in fresh, or old values survive in it.
void reading_from_json(const json_fields &r, const json &j, reading &read, const get_input_text &input_text)
{
    if (const json &e = r.get(j, "encoding"); !e.is_null()) {
        read.encoding = r.text(j, "encoding");
        if (read.encoding.empty()) {
            r.fail("encoding", "must name an encoding, or be null for UTF-8");
        }
    }
    if (!r.get(j, "header_line").is_null()) {
        read.header_line = r.number<std::size_t>(j, "header_line");
        if (read.header_line < 2) {
            r.fail("header_line", "must be a line after the first, or null");
        }
    }
    if (const json &c = r.get(j, "shown_cells"); !c.is_null()) {
        read.shown_cells = r.number<std::size_t>(c, "count", "shown_cells.");
        read.first_shown_line = r.number<std::size_t>(c, "first_line", "shown_cells.");
    }
    if (const json &currency = r.get(j, "currency"); !currency.is_null()) {
        read.currency = r.text(j, "currency");
        if (read.currency.empty()) {
            r.fail("currency", "must be a currency or null");
        }
    }
    const json &left_out = r.get(j, "left_out");
    read.empty = lines_from_json(r, left_out, "empty");
    read.other_currency = lines_from_json(r, left_out, "other_currency");
    read.totals = lines_from_json(r, left_out, "totals");
    if (!read.other_currency.empty() && read.currency.empty()) {
        r.fail("left_out.other_currency", "needs the currency that was kept");
    }
    const std::string signs = r.text(j, "signs");
    bool known = false;
    for (const auto &[source, name] : sign_names) {
        if (signs == name) {
            read.signs = source;
            known = true;
        }
    }
    if (!known) {
        r.fail("signs", R"(must be "amount", "suffix", "marker_column" or "debit_credit")");
    }
    const json &columns = r.array(j, "sign_columns");
    // The expected count follows from the signs just read: debit_credit needs two names,
    // marker_column one, and amount and suffix an empty array.
    if (columns.size() != sign_column_count(read.signs)) {
        r.fail("sign_columns",
               "must name " + std::to_string(sign_column_count(read.signs)) + " columns for signs \"" + signs + "\"");
    }
    for (const json &column : columns) {
        read.sign_columns.push_back(input_text(column, "name"));
    }
}

} // namespace zeroset::cli
