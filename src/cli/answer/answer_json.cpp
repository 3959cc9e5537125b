/*
 * Builds the JSON record of an answer, the form that answer_from_json reads back, and turns it
 * into text. to_json writes the record field by field and uses subset_json both for the subsets
 * found and for the further one, if any. The ordered JSON type keeps fields as inserted, so the
 * order of the statements is the order in the output. Fields such as "count" are null when they do
 * not apply, while those for several columns and for a merge are left out altogether.
 */
#include "amount.h"
#include "forms.h"
#include "json_fields.h"
#include "narrowed.h"
#include "output.h"
#include "reading_json.h"

#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

json mask_json(std::optional<std::uint64_t> mask)
{
    // Masks are written as decimal strings. They can need all 64 bits, and a JSON reader that
    // keeps numbers as doubles is exact only up to 2^53.
    return mask ? json(std::to_string(*mask)) : json(nullptr);
}

// Each component's amount in its own decimals, with several.
std::vector<std::string> amounts_text(const answer &a, const std::vector<std::int64_t> &amounts)
{
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < amounts.size(); ++k) {
        // amounts[0] belongs to the first component, whose decimals are in the answer itself, so
        // amounts[k] goes with more[k - 1]. at() throws when there are more amounts than
        // components.
        texts.push_back(format_amount(amounts[k], k == 0 ? a.decimals : a.more.at(k - 1).decimals));
    }
    return texts;
}

// `label` is the first of `labels` (as version 2 has it), or null without labels.
json subset_json(const found_subset &s, const answer &a, const std::vector<std::string> &label_keys)
{
    json rows = json::array();
    for (const auto &r : s.rows) {
        json row = {{"index", r.index}, {"line", r.source.line}, {"column", r.source.column}};
        // The choice hangs on the answer's columns, not on this row: where the answer has labels,
        // a row without one gets an empty text, and null is kept for answers without labels.
        if (!label_keys.empty()) {
            put_text(row, "label", r.source.labels.empty() ? std::string() : r.source.labels.front());
        } else {
            row["label"] = nullptr;
        }
        put_texts(row, "labels", label_keys, r.source.labels);
        put_text(row, "text", r.source.text);
        row["value"] = r.source.value;
        if (!a.more.empty()) {
            std::vector<std::string> texts{r.source.text};
            texts.insert(texts.end(), r.source.more_texts.begin(), r.source.more_texts.end());
            std::vector<std::int64_t> values{r.source.value};
            values.insert(values.end(), r.source.more_values.begin(), r.source.more_values.end());
            json shown = json::array();
            for (const auto &t : texts) {
                // put_text writes to a field of an object, so each text goes through a throwaway
                // object and only its "text" is taken into the array.
                json one;
                put_text(one, "text", t);
                shown.push_back(one["text"]);
            }
            row["texts"] = std::move(shown);
            row["values"] = std::move(values);
        }
        if (a.field_keys.empty()) {
            row["fields"] = nullptr;
        } else {
            put_texts(row, "fields", a.field_keys, r.source.fields);
        }
        rows.push_back(std::move(row));
    }
    json j = {{"mask", mask_json(s.mask)},
              {"mask_hex", s.mask ? json(hex(*s.mask)) : json(nullptr)},
              {"indices", s.indices},
              {"sum", s.sum},
              {"sum_text", format_amount(s.sum, a.decimals)}};
    if (!a.more.empty()) {
        j["sums"] = s.sums;
        j["sums_text"] = amounts_text(a, s.sums);
    }
    // The sign is kept: a sum of 9950 against a target of 10000 gives -50. Without a tolerance
    // both fields are null.
    j["difference"] = a.tolerance ? json(s.sum - a.target) : json(nullptr);
    j["difference_text"] = a.tolerance ? json(format_amount(s.sum - a.target, a.decimals)) : json(nullptr);
    j["rows"] = std::move(rows);
    return j;
}

} // namespace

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
    // The fallback is settled over all subsets before any is written, so that every row gets the
    // same label columns, including rows without a label.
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
    json j = {{"zeroset", json_version}};
    put_text(j, "input", a.input);
    j["fingerprint"] = a.fingerprint;
    j["values"] = a.values;
    j["decimals"] = a.decimals;
    j["target"] = a.target;
    j["target_text"] = format_amount(a.target, a.decimals);
    if (!a.more.empty()) {
        // The first component is the one the fields above speak of.
        json names = json::array({a.column.empty() ? json(nullptr) : json(a.column)});
        // The first entries of "targets" and "column_decimals" repeat "target" and "decimals";
        // answer_from_json refuses a record in which they differ.
        std::vector<std::int64_t> targets{a.target};
        for (const auto &c : a.more) {
            names.push_back(c.name.empty() ? json(nullptr) : json(c.name));
            targets.push_back(c.target);
        }
        std::vector<int> decimals{a.decimals};
        std::vector<std::string> marks{a.read.style.mark == decimal_mark::comma ? "," : "."};
        for (const auto &c : a.more) {
            decimals.push_back(c.decimals);
            marks.emplace_back(c.mark == decimal_mark::comma ? "," : ".");
        }
        j["columns"] = std::move(names);
        j["targets"] = targets;
        j["targets_text"] = amounts_text(a, targets);
        // What a record read back needs to write each component's amounts.
        j["column_decimals"] = decimals;
        j["column_marks"] = marks;
        j["system"] = a.system;
    }
    j["limit"] = a.limit;
    j["tolerance"] =
        a.tolerance ? json{{"below", a.tolerance->below},
                           {"below_text", format_amount(static_cast<std::int64_t>(a.tolerance->below), a.decimals)},
                           {"above", a.tolerance->above},
                           {"above_text", format_amount(static_cast<std::int64_t>(a.tolerance->above), a.decimals)},
                           {"proven_first", a.proven_first}}
                    : json(nullptr);
    j["status"] = zeroset::to_string(a.outcome);
    // Derived from the status by the same rule that outcome_from_json checks on reading, so the
    // two must change together.
    j["proven"] = a.outcome != zeroset::status::stopped;
    j["subsets"] = std::move(subsets);
    j["shard"] = {{"part", a.part.part}, {"of", a.part.of}};
    j["space"] = a.space ? json{{"first", std::to_string(a.space->first)}, {"last", std::to_string(a.space->last)}}
                         : json(nullptr);
    j["searched_from"] = a.searched_from ? json(point_digits(*a.searched_from)) : json(nullptr);
    j["proven_below"] = a.proven_below ? json(point_digits(*a.proven_below)) : json(nullptr);
    j["engine"] = a.engine;
    j["plan"] = a.plan ? plan_json(*a.plan) : json(nullptr);
    j["table"] = a.rows_word;
    j["decimal_mark"] = a.read.style.mark == decimal_mark::comma ? "," : ".";
    put_reading(j, a.read, put_text);
    j["order"] = zeroset::to_string(a.ranking);
    // Inside the program 0 stands for no bound; in the record that is null, which order_from_json
    // skips.
    j["max_rows"] = a.max_rows == 0 ? json(nullptr) : json(a.max_rows);
    j["count"] = a.count ? json(*a.count) : json(nullptr);
    j["counted_sizes"] = a.count && a.counted_sizes
                             ? json{{"least", a.counted_sizes->least}, {"most", a.counted_sizes->most}}
                             : json(nullptr);
    j["proven_size"] = a.proven_size ? json{{"size", a.proven_size->size}, {"top", a.proven_size->top}} : json(nullptr);
    j["residues"] = residues_json(a.residues);
    put_narrowing(j, a);
    const next_said said = said_of_next(a);
    // Indexed by the value of `said`, so the names must stand in the order of next_said's
    // enumerators. The null holds the place of `nothing`, which is written as JSON null without a
    // lookup, and at() throws if the enum outgrows the table.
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
    // Only a merge has records and stopped shards to report, so a plain search leaves both fields
    // out.
    if (a.engine == "merge") {
        j["records"] = a.records;
        j["stopped_shards"] = a.stopped_shards;
    }
    return j;
}

} // namespace zeroset::cli
