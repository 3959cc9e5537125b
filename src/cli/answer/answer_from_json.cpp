/*
 * Reads the JSON record of an earlier answer back into an `answer`, refusing one whose fields
 * contradict each other. answer_from_json settles the version first and then reads in an order
 * that matters: decimals and target before the components, components before the subsets whose
 * rows depend on their number, and subsets before the order and count that are checked against
 * them. The helpers fill one shared `answer`, and later ones read what earlier ones left in it.
 * Several derived fields, such as amounts as text and masks in hexadecimal, are worked out again
 * and compared with what the record says.
 */
#include "amount.h"
#include "forms.h"
#include "input.h"
#include "json_fields.h"
#include "narrowed.h"
#include "output.h"
#include "reading_json.h"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

// Every row of a record has the same columns: the first sets them.
void same_keys(const json_fields &r, std::vector<std::string> &seen, const std::vector<std::string> &keys, bool first,
               const std::string &field)
{
    // `seen` belongs to the answer and outlives the subset being read. The comparison covers the
    // order of the keys as well: "a", "b" differs from "b", "a", because labels are later matched
    // to their headings by position.
    if (first) {
        seen = keys;
    } else if (keys != seen) {
        r.fail(field, "must have the same keys in every row");
    }
}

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
    // Both sides are booleans: found and none count as proven, stopped does not. A record with
    // "none" and "proven" false is refused.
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
    chosen_row c;
    c.index = r.number<std::size_t>(row, "index", at);
    c.source.line = r.number<std::size_t>(row, "line", at);
    c.source.column = r.number<std::size_t>(row, "column", at);
    std::optional<std::string> label;
    if (!r.get(row, "label", at).is_null()) {
        label = input_text(r, row, "label", at);
    }
    // Rows of versions 1 and 2 carry at most one label and no column names, so a label found in
    // any row makes "label" the only heading, and field_keys stays empty.
    if (version < 3) {
        if (label) {
            c.source.labels.push_back(*label);
            a.label_keys = {"label"};
        }
    } else {
        std::vector<std::string> keys;
        input_texts(r, row, "labels", at, keys, c.source.labels);
        same_keys(r, a.label_keys, keys, first, at + "labels");
        // Compared as optionals: null matches only a row without labels, and a label must equal
        // the first entry of "labels".
        if (label != (keys.empty() ? std::nullopt : std::optional(c.source.labels.front()))) {
            r.fail(at + "label", "must be the first of \"labels\", or null without labels");
        }
        // `keys` is used again for the fields, so the label names must go first. With "fields"
        // null it stays empty, and same_keys then refuses a record in which some rows have fields
        // and others have null.
        keys.clear();
        if (!r.get(row, "fields", at).is_null()) {
            input_texts(r, row, "fields", at, keys, c.source.fields);
        }
        same_keys(r, a.field_keys, keys, first, at + "fields");
    }
    c.source.text = input_text(r, row, "text", at);
    c.source.value = r.number<std::int64_t>(row, "value", at);
    // a.more must be complete before any row is read, since its size plus one is the number of
    // columns. With two columns it holds one component, and both arrays need two entries.
    if (!a.more.empty()) {
        // Each component's text and value, the first's first.
        const json &texts = r.array(row, "texts", at);
        const json &values = r.array(row, "values", at);
        if (texts.size() != a.more.size() + 1 || values.size() != a.more.size() + 1) {
            r.fail(at + "texts",
                   "and \"values\" must hold one for each of the " + std::to_string(a.more.size() + 1) + " columns");
        }
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (!texts[k].is_string()) {
                r.fail(at + "texts[" + std::to_string(k) + "]", "must be a string");
            }
            const auto value = r.number_at<std::int64_t>(values, k, at + "values");
            // The first value is already in c.source.value and is only compared here. more_texts
            // and more_values therefore begin with the second column: their entry k - 1 belongs to
            // column k.
            if (k == 0) {
                if (value != c.source.value) {
                    r.fail(at + "values[0]", "is not the row's \"value\"");
                }
                continue;
            }
            c.source.more_texts.push_back(texts[k].get<std::string>());
            c.source.more_values.push_back(value);
        }
    }
    return c;
}

// The components after the first, with several (from version 6): each
// column's name, target, decimals and mark, checked against the fields of
// the first.
void components_from_json(const json_fields &r, const json &j, answer &a)
{
    const json &names = r.array(j, "columns");
    const json &targets = r.array(j, "targets");
    const json &texts = r.array(j, "targets_text");
    const json &decimals = r.array(j, "column_decimals");
    const json &marks = r.array(j, "column_marks");
    // The five arrays run in parallel and the loop below indexes all of them by one k, so their
    // lengths must agree first. Fewer than two columns are refused because to_json writes these
    // arrays only when there are several.
    if (names.size() < 2 || targets.size() != names.size() || texts.size() != names.size() ||
        decimals.size() != names.size() || marks.size() != names.size()) {
        r.fail("columns", "must name two columns or more, with one target, decimals and mark for each");
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!names[k].is_null() && !names[k].is_string()) {
            r.fail("columns[" + std::to_string(k) + "]", "must be a string or null");
        }
        const auto target = r.number_at<std::int64_t>(targets, k, "targets");
        const int places = r.number_at<int>(decimals, k, "column_decimals");
        // The range is checked before `places` is handed to format_amount.
        if (places < 0 || places > max_decimals) {
            r.fail("column_decimals[" + std::to_string(k) + "]", "is out of range");
        }
        // Each target is stated twice, as a whole number and as text in its column's decimals:
        // 10000 with 2 places has to read "100.00".
        if (!texts[k].is_string() || texts[k].get<std::string>() != format_amount(target, places)) {
            r.fail("targets_text[" + std::to_string(k) + "]", "is not the target " + format_amount(target, places));
        }
        if (!marks[k].is_string() || (marks[k] != "." && marks[k] != ",")) {
            r.fail("column_marks[" + std::to_string(k) + "]", R"(must be "." or ",")");
        }
        const decimal_mark mark = marks[k] == "," ? decimal_mark::comma : decimal_mark::point;
        if (k == 0) {
            // The first column repeats the record's own target and decimals, which is why both
            // must be read before this function is called. It is checked and not pushed, so a.more
            // begins with the second column.
            if (target != a.target || places != a.decimals) {
                r.fail("targets[0]", R"(and "column_decimals[0]" must be the record's "target" and "decimals")");
            }
            continue;
        }
        a.more.push_back(
            answer_component{names[k].is_null() ? std::string() : names[k].get<std::string>(), places, mark, target});
    }
    if (!names[0].is_null() && !names[0].is_string()) {
        r.fail("columns[0]", "must be a string or null");
    }
    a.column = names[0].is_null() ? std::string() : names[0].get<std::string>();
    a.system = r.boolean(j, "system");
}

// One subset of a record, with its rows.
found_subset subset_from_json(const json_fields &r, const json &s, const std::string &path, int version, bool &any_row,
                              answer &a)
{
    found_subset f;
    f.mask = r.mask(s, "mask", path);
    const json &hex_mask = r.get(s, "mask_hex", path);
    // An absent mask requires null here as well. A mask that is present is formatted again and
    // compared, so the two forms cannot name different subsets.
    if (hex_mask != (f.mask ? json(hex(*f.mask)) : json(nullptr))) {
        r.fail(path + "mask_hex", "is not the mask in hexadecimal");
    }
    f.sum = r.number<std::int64_t>(s, "sum", path);
    if (r.text(s, "sum_text", path) != format_amount(f.sum, a.decimals)) {
        r.fail(path + "sum_text", "is not the sum " + format_amount(f.sum, a.decimals));
    }
    if (!a.more.empty()) {
        const json &sums = r.array(s, "sums", path);
        if (sums.size() != a.more.size() + 1) {
            r.fail(path + "sums",
                   "must hold one sum for each of the " + std::to_string(a.more.size() + 1) + " columns");
        }
        for (std::size_t k = 0; k < sums.size(); ++k) {
            f.sums.push_back(r.number_at<std::int64_t>(sums, k, path + "sums"));
        }
        // The first of the sums stands in the record twice, and both copies must agree: f.sum
        // serves code that knows one column, f.sums code that writes them all.
        if (f.sums.front() != f.sum) {
            r.fail(path + "sums[0]", "is not the subset's \"sum\"");
        }
    }
    const json &indices = r.array(s, "indices", path);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        f.indices.push_back(r.number_at<std::size_t>(indices, i, path + "indices"));
    }
    const json &rows = r.array(s, "rows", path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // any_row spans the whole record, so its very first row, in whichever subset it stands,
        // sets the label and field columns. A flag for each subset would let every subset bring
        // columns of its own, while the answer has room for one set.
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
    a.count = r.number<std::uint64_t>(j, "count");
    // Before version 5 every count was of every size.
    a.counted_sizes = zeroset::result::size_span{1, a.values};
    if (version >= 5) {
        const json &c = r.get(j, "counted_sizes");
        a.counted_sizes = zeroset::result::size_span{r.number<std::size_t>(c, "least", "counted_sizes."),
                                                     r.number<std::size_t>(c, "most", "counted_sizes.")};
        // An answer over no values has the span 1 to 0, so least above most is let through when
        // a.values is 0.
        if (a.counted_sizes->least == 0 || a.counted_sizes->most > a.values ||
            (a.counted_sizes->least > a.counted_sizes->most && a.values > 0)) {
            r.fail("counted_sizes", "must hold sizes from 1 to the number of values, least first");
        }
        // What they are follows from the order and the answer: in
        // the fewest order the first subset's size, when there is one.
        const std::size_t most = std::min(a.values, a.max_rows == 0 ? a.values : a.max_rows);
        const std::size_t k = a.subsets.empty() ? 0 : a.subsets.front().indices.size();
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
    if (!r.get(j, "max_rows").is_null()) {
        a.max_rows = r.number<std::size_t>(j, "max_rows");
    }
    // The ranking and max_rows are read above, and the subsets before this function is called,
    // because count_from_json works out the expected sizes from all three.
    if (!r.get(j, "count").is_null()) {
        count_from_json(r, j, version, a);
    }
    a.rows_word = r.boolean(j, "table");
    const std::string mark = r.text(j, "decimal_mark");
    if (mark != "." && mark != ",") {
        r.fail("decimal_mark", R"(must be "." or ",")");
    }
    a.read.style.mark = mark == "," ? decimal_mark::comma : decimal_mark::point;
    // The pair is taken as one point: either both numbers are there or proven_size stays unset.
    if (const json &p = r.get(j, "proven_size"); !p.is_null()) {
        a.proven_size = zeroset::size_point{r.number<std::size_t>(p, "size", "proven_size."),
                                            r.number<std::size_t>(p, "top", "proven_size.")};
    }
}

} // namespace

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
    // The version decides which fields are asked for below, so it is bounded before anything else
    // is read. A record newer than json_version is refused rather than read in part.
    if (version < 1 || version > json_version) {
        r.fail("zeroset", "is version " + std::to_string(version) + "; this zeroset reads versions 1 to " +
                              std::to_string(json_version));
    }
    answer a;
    a.input = input_text(r, j, "input");
    a.fingerprint = r.text(j, "fingerprint");
    a.values = r.number<std::size_t>(j, "values");
    a.decimals = r.number<int>(j, "decimals");
    if (a.decimals < 0 || a.decimals > max_decimals) {
        r.fail("decimals", "is out of range");
    }
    a.target = r.number<std::int64_t>(j, "target");
    if (r.text(j, "target_text") != format_amount(a.target, a.decimals)) {
        r.fail("target_text", "is not the target " + format_amount(a.target, a.decimals));
    }
    // A version 6 record of a single column has no "columns"; a.more then stays empty, and the
    // rows and subsets are read without their arrays for several columns.
    if (version >= 6 && j.contains("columns")) {
        components_from_json(r, j, a);
    }
    a.limit = r.number<std::size_t>(j, "limit");
    a.outcome = outcome_from_json(r, j);
    const json &shard = r.get(j, "shard");
    a.part.part = r.number<std::uint64_t>(shard, "part", "shard.");
    a.part.of = r.number<std::uint64_t>(shard, "of", "shard.");
    // Shards are numbered from 1: part 4 of 4 passes, parts 0 and 5 of 4 do not.
    if (a.part.of == 0 || a.part.part == 0 || a.part.part > a.part.of) {
        r.fail("shard", "must have 1 <= part <= of");
    }
    const json &space = r.get(j, "space");
    if (!space.is_null()) {
        const auto first = r.mask(space, "first", "space.");
        const auto last = r.mask(space, "last", "space.");
        // Both masks are dereferenced just below, so r.fail must not return here.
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
    // Declared outside the loop so that it carries over from one subset to the next.
    bool any_row = false;
    for (std::size_t k = 0; k < subsets.size(); ++k) {
        a.subsets.push_back(
            subset_from_json(r, subsets[k], "subsets[" + std::to_string(k) + "].", version, any_row, a));
    }
    // Version 3 added the order and what goes with it; before, the order was
    // always the smallest first and nothing was counted.
    if (version >= 3) {
        order_from_json(r, j, version, a);
    }
    // Version 4 added the residues of the quarters engine.
    if (version >= 4) {
        if (const json &q = r.get(j, "residues"); !q.is_null()) {
            a.residues = residues_from_json(r, q);
        }
    }
    // Version 6 added how the rows were read beyond their decimal mark, and
    // which rows the narrowing kept.
    if (version >= 6) {
        reading_from_json(r, j, a.read, [&r](const json &o, const std::string &key) { return input_text(r, o, key); });
        narrowing_from_json(j, name, a);
    }
    return a;
}

} // namespace zeroset::cli
