/*
 * Renders answers and plans, as text for a reader or as JSON, and rebuilds an answer from its JSON
 * record. to_json and answer_from_json are a pair: a key that the reader asks for has to be
 * written under the same name and in the same form, or the record is refused. The outcome,
 * together with the number of subsets against the limit, decides which claim the text makes, so
 * that a stopped search is never worded as a proof. An engine named "merge" marks an answer put
 * together from records, which has wording and keys of its own.
 */
#include "output.h"

#include "amount.h"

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

// Gives 0 for found, 1 for none and 3 for stopped, so a script can tell a proven "no" from an
// unfinished search.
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
    // Reached only by a value outside the enumerators, which is then treated as unproven.
    return 3;
}

// Newlines become spaces and trailing spaces go before the escaping, so a closing newline vanishes
// instead of showing up as \x0a. For example, "a", a tab, "b" and a newline come out as a\x09b. A
// backslash in the input is passed on as it is, so the result cannot be turned back into the input
// with certainty.
std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    // What the user wrote reaches the terminal as printable ASCII only.
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xc3 would be negative and
        // fall into the wrong comparison and index.
        const auto byte = static_cast<unsigned char>(c);
        // Works on bytes, not characters: a UTF-8 letter of two bytes, c3 a9, becomes \xc3\xa9.
        if (byte < 0x20 || byte >= 0x7f) {
            constexpr std::string_view hex = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4U];
            out += hex[byte & 0xfU];
        } else {
            out += c;
        }
    }
    return out;
}

// Divides by 1024 until the number fits its unit: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
std::string format_bytes(double bytes)
{
    constexpr std::array<const char *, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // The second condition stops at the last unit, so larger amounts stay a big number of PiB
    // instead of running past the array.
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

// The larger the time, the coarser the form: 2.5 gives "2.500 s", 75 gives "1 min 15 s" and 5400
// gives "1 h 30 min".
std::string format_seconds(double seconds)
{
    std::ostringstream out;
    if (seconds < 10) {
        out << std::fixed << std::setprecision(3) << seconds << " s";
    } else if (seconds < 100) {
        out << std::fixed << std::setprecision(1) << seconds << " s";
    } else if (seconds < 3600) {
        // Rounded to whole seconds before the split, so that 119.7 becomes "2 min 00 s" and not 1
        // min with 60 s.
        const auto whole = static_cast<long long>(std::llround(seconds));
        out << whole / 60 << " min " << std::setw(2) << std::setfill('0') << whole % 60 << " s";
    } else if (seconds < 1e9) {
        const auto minutes = static_cast<long long>(std::llround(seconds / 60));
        out << minutes / 60 << " h " << std::setw(2) << std::setfill('0') << minutes % 60 << " min";
    } else {
        // Two significant digits without std::fixed, so long times turn to exponents: 1e9 seconds
        // give "32 years", 1e11 give "3.2e+03 years".
        out << std::setprecision(2) << seconds / (365.25 * 86400) << " years";
    }
    return out.str();
}

namespace {

std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// True for an unsharded answer whose search began at the first mask. If the starting mask or the
// space is unknown, the answer counts as not resumed.
bool whole_space(const answer &a)
{
    const bool resumed = a.searched_from && a.space && *a.searched_from > a.space->first;
    return a.part.of == 1 && !resumed;
}

// "of the 6 values", and where only part of the space was searched, which part.
std::string scope(const answer &a)
{
    std::string text = "of the " + std::to_string(a.values) + (a.values == 1 ? " value" : " values");
    if (!whole_space(a) && a.space) {
        // A resumed search vouches only for the masks from its own start, so that start replaces
        // the first mask of the space.
        const std::uint64_t from = a.searched_from.value_or(a.space->first);
        text += " among masks " + std::to_string(from) + " .. " + std::to_string(a.space->last);
        if (a.part.of > 1) {
            text += " (shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + ")";
        }
    }
    return text;
}

// Text wider than the column is kept whole; the comparison also keeps the unsigned subtraction
// from wrapping to a huge width.
std::string right(const std::string &text, std::size_t width)
{
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string left(const std::string &text, std::size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// Needs two passes over the rows, one for the widths and one to print, since a column must be as
// wide as its longest entry. Values appear as their source text, while the sum is formatted with
// the answer's decimals.
void print_subset(std::ostream &out, const answer &a, const found_subset &s)
{
    // One labelled row is enough to bring in the column; rows without a label are then left blank
    // in it.
    const bool labels = std::any_of(s.rows.begin(), s.rows.end(), [](const chosen_row &r) { return r.source.label; });
    // The widths start at the lengths of the headings "line", "label" and "value", so short
    // entries do not push a heading out of line.
    std::size_t line_width = 4;
    std::size_t label_width = 5;
    std::size_t value_width = 5;
    for (const auto &r : s.rows) {
        line_width = std::max(line_width, std::to_string(r.source.line).size());
        label_width = std::max(label_width, r.source.label.value_or("").size());
        value_width = std::max(value_width, r.source.text.size());
    }
    out << "  " << right("line", line_width) << "  ";
    if (labels) {
        out << left("label", label_width) << "  ";
    }
    out << right("value", value_width) << "\n";
    for (const auto &r : s.rows) {
        out << "  " << right(std::to_string(r.source.line), line_width) << "  ";
        if (labels) {
            out << left(r.source.label.value_or(""), label_width) << "  ";
        }
        out << right(r.source.text, value_width) << "\n";
    }
    out << "  sum " << format_amount(s.sum, a.decimals);
    if (s.mask) {
        out << ", mask " << *s.mask << " (" << hex(*s.mask) << ")";
    }
    out << "\n";
}

void print_subsets(std::ostream &out, const answer &a)
{
    for (std::size_t k = 0; k < a.subsets.size(); ++k) {
        if (a.subsets.size() > 1) {
            out << "#" << k + 1 << "\n";
        }
        print_subset(out, a, a.subsets[k]);
    }
}

std::string shard_list(const answer &a)
{
    std::string list;
    for (const auto part : a.stopped_shards) {
        list += (list.empty() ? "" : ", ") + std::to_string(part);
    }
    return list;
}

// A merged answer returns early with its number of records and names no time or threads. The split
// into low and high bits is shown for the mitm engine alone.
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
        }
        out << " on " << a.plan->threads << (a.plan->threads == 1 ? " thread" : " threads");
    }
    out << " in " << format_seconds(a.seconds);
    return out.str();
}

} // namespace

// When fewer subsets than the limit come back as found, the search ran out of space, so they are
// all there are and the text says "only". When the limit was reached, more may exist, and the
// proof covers just the smaller ones. With a limit of 5, five subsets give "The 5 smallest" and
// three give "The only 3".
void print_text(std::ostream &out, const answer &a)
{
    const std::string target = format_amount(a.target, a.decimals);
    const std::size_t count = a.subsets.size();
    switch (a.outcome) {
    case zeroset::status::found:
        if (count == 1 && a.limit == 1) {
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
        // The same test as in the headings, so that the claim of the proof fits the heading above
        // it.
        out << (count == a.limit ? "Proven: no smaller subset " + scope(a) + " adds up to " + target + ".\n"
                                 : "Proven: every subset " + scope(a) + " was searched.\n");
        break;
    case zeroset::status::none:
        out << "No subset " << scope(a) << " adds up to " << target << ".\n";
        out << "Proven: every subset " << scope(a) << " was searched.\n";
        break;
    case zeroset::status::stopped:
        if (a.engine == "merge") {
            out << "Not proven: the record of shard(s) " << shard_list(a) << " of " << a.records
                << " stopped before its part was searched.\n";
        } else {
            out << "Stopped after " << format_seconds(a.seconds) << ", before the answer was proven.\n";
        }
        // A stopped search may already hold subsets; their sums are right, but their rank is open,
        // which the wording has to say.
        if (count > 0) {
            out << "Found so far (each adds up to " << target << "; smaller ones are not ruled out):\n";
            print_subsets(out, a);
        }
        if (a.proven_below && a.space) {
            const std::uint64_t from = a.searched_from.value_or(a.space->first);
            // proven_below is exclusive: from 0 with proven_below 8, masks 0 .. 7 are done and the
            // search resumes from 8. Without this test, a bound equal to the start would print a
            // range that ends before it begins, and 0 - 1 would wrap.
            if (*a.proven_below > from) {
                out << "Searched completely: masks " << from << " .. " << *a.proven_below - 1 << " ("
                    << hex(*a.proven_below - 1) << ").\n";
            } else {
                out << "Nothing was searched completely.\n";
            }
            // A merged answer is completed by running the stopped shards again, so it gets no
            // single mask to resume from.
            if (a.engine == "merge") {
                out << "To finish, run shard(s) " << shard_list(a) << " again and merge again.\n";
            } else {
                out << "To continue, add: --resume-from " << *a.proven_below << "\n";
            }
        }
        break;
    }
    out << how(a) << ".\n";
}

namespace {

// An absent mask is written as null, not left out, because reader::mask accepts null but refuses a
// missing key.
json mask_json(std::optional<std::uint64_t> mask)
{
    return mask ? json(std::to_string(*mask)) : json(nullptr);
}

// The hexadecimal mask, the indices and the formatted sum repeat what the other keys hold, for the
// convenience of other programs; answer_from_json does not consult them.
json subset_json(const found_subset &s, int decimals)
{
    json rows = json::array();
    for (const auto &r : s.rows) {
        // A braced list of pairs that begin with a string becomes a JSON object, so each row is
        // one object in the array.
        rows.push_back({{"index", r.index},
                        {"line", r.source.line},
                        {"column", r.source.column},
                        {"label", r.source.label ? json(*r.source.label) : json(nullptr)},
                        {"text", r.source.text},
                        {"value", r.source.value}});
    }
    return {{"mask", mask_json(s.mask)},
            {"mask_hex", s.mask ? json(hex(*s.mask)) : json(nullptr)},
            {"indices", s.indices},
            {"sum", s.sum},
            {"sum_text", format_amount(s.sum, decimals)},
            {"rows", rows}};
}

// The bounds of the range are masks and therefore strings, like the others in the record.
json plan_json(const zeroset::plan &p)
{
    return {{"engine", zeroset::to_string(p.method)},
            {"threads", p.threads},
            {"low_bits", p.low_bits},
            {"high_bits", p.high_bits},
            {"dp_span", p.dp_span},
            {"table_bytes", p.table_bytes},
            {"work", p.work},
            {"estimated_seconds", p.estimated_seconds},
            {"space", {{"first", std::to_string(p.range.first)}, {"last", std::to_string(p.range.last)}}}};
}

} // namespace

// "proven" follows from the outcome and is not stored in the answer: it is false for stopped and
// true otherwise. Absent parts such as the space or the plan are written as null, which keeps the
// set of keys the same from one unmerged answer to the next.
json to_json(const answer &a)
{
    json subsets = json::array();
    for (const auto &s : a.subsets) {
        subsets.push_back(subset_json(s, a.decimals));
    }
    json j = {{"zeroset", json_version},
              {"input", a.input},
              {"fingerprint", a.fingerprint},
              {"values", a.values},
              {"decimals", a.decimals},
              {"target", a.target},
              {"target_text", format_amount(a.target, a.decimals)},
              {"limit", a.limit},
              {"status", zeroset::to_string(a.outcome)},
              {"proven", a.outcome != zeroset::status::stopped},
              {"subsets", subsets},
              {"shard", {{"part", a.part.part}, {"of", a.part.of}}},
              {"space", a.space
                            ? json{{"first", std::to_string(a.space->first)}, {"last", std::to_string(a.space->last)}}
                            : json(nullptr)},
              {"searched_from", mask_json(a.searched_from)},
              {"proven_below", mask_json(a.proven_below)},
              {"engine", a.engine},
              {"plan", a.plan ? plan_json(*a.plan) : json(nullptr)},
              {"seconds", a.seconds},
              {"work_done", a.work_done},
              {"peak_table_bytes", a.peak_table_bytes}};
    // These two keys exist in merged answers alone, so a program reading the JSON has to test for
    // them.
    if (a.engine == "merge") {
        j["records"] = a.records;
        j["stopped_shards"] = a.stopped_shards;
    }
    return j;
}

namespace {

// Reads fields back with a message that names the record and the field.
class reader {
  public:
    // Keeps a view of the name, not a copy, so the text behind it must outlive the reader.
    explicit reader(std::string_view name) : name_(name) {}

    // Being noreturn, it lets the methods below go on after a failed check as if the check had
    // held, with no value to return.
    [[noreturn]] void fail(const std::string &field, const std::string &what) const
    {
        throw input_error(std::string(name_) + ": not a zeroset record: \"" + field + "\" " + what);
    }

    // The path serves the message only and never the lookup: "shard." with the key "part" is
    // reported as "shard.part". The result refers into j and is valid as long as j is.
    [[nodiscard]] const json &get(const json &j, const std::string &key, const std::string &path) const
    {
        if (!j.is_object() || !j.contains(key)) {
            fail(path + key, "is missing");
        }
        return j.at(key);
    }

    // Reads a number without silent conversion: a value that T cannot hold is refused rather than
    // cut down. The path ends in a dot or is empty, since the key is appended directly.
    template <typename T>
    [[nodiscard]] T number(const json &j, const std::string &key, const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if constexpr (std::is_floating_point_v<T>) {
            // Whole numbers pass here too, so a time written as 3 is as good as 3.0.
            if (!v.is_number()) {
                fail(path + key, "must be a number");
            }
            return v.get<T>();
        } else {
            // A number with a fraction part is refused even if it is whole in value, such as 2.0.
            if (!v.is_number_integer()) {
                fail(path + key, "must be a whole number");
            }
            // Unsigned values need a branch of their own, because one above the largest int64
            // would change its value if read as signed.
            if (v.is_number_unsigned()) {
                const auto u = v.get<std::uint64_t>();
                if (!std::in_range<T>(u)) {
                    fail(path + key, "is out of range");
                }
                return static_cast<T>(u);
            }
            const auto i = v.get<std::int64_t>();
            // std::in_range compares by value across signedness, so -1 read for a std::size_t is
            // refused instead of becoming a huge number.
            if (!std::in_range<T>(i)) {
                fail(path + key, "is out of range");
            }
            return static_cast<T>(i);
        }
    }

    [[nodiscard]] std::string text(const json &j, const std::string &key, const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        if (!v.is_string()) {
            fail(path + key, "must be a string");
        }
        return v.get<std::string>();
    }

    // Masks are strings of decimal digits: they exceed what JSON numbers hold
    // exactly in most readers.
    [[nodiscard]] std::optional<std::uint64_t> mask(const json &j, const std::string &key,
                                                    const std::string &path = "") const
    {
        const json &v = get(j, key, path);
        // Null means that there is no mask, whereas a missing key has already failed in get.
        if (v.is_null()) {
            return std::nullopt;
        }
        if (!v.is_string()) {
            fail(path + key, "must be a string of decimal digits or null");
        }
        const auto &s = v.get_ref<const std::string &>();
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // from_chars stops at the first character that is no digit, so the end is compared to
        // refuse "12x". It reports overflow through ec, which refuses 18446744073709551616, that
        // is 2^64.
        if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
            fail(path + key, "must be a mask in decimal digits below 2^64");
        }
        return value;
    }

  private:
    std::string_view name_;
};

} // namespace

// Reads the record field by field and throws input_error at the first one that does not fit. The
// plan, the number of records and the stopped shards are not read back, so an answer printed after
// this shows its engine and time but no threads.
answer answer_from_json(const json &j, std::string_view name)
{
    const reader r(name);
    if (!j.is_object()) {
        throw input_error(std::string(name) + ": not a zeroset record: a JSON object was expected");
    }
    // Tested before the other fields, so that a record of another version is refused for its
    // version and not for some field that differs.
    if (r.number<int>(j, "zeroset") != json_version) {
        r.fail("zeroset",
               "is version " + j.at("zeroset").dump() + "; this zeroset reads version " + std::to_string(json_version));
    }
    answer a;
    a.input = r.text(j, "input");
    a.fingerprint = r.text(j, "fingerprint");
    a.values = r.number<std::size_t>(j, "values");
    a.decimals = r.number<int>(j, "decimals");
    // Checked here because the type admits any int, while the amounts are later formatted with
    // this number.
    if (a.decimals < 0 || a.decimals > max_decimals) {
        r.fail("decimals", "is out of range");
    }
    a.target = r.number<std::int64_t>(j, "target");
    a.limit = r.number<std::size_t>(j, "limit");
    const std::string status = r.text(j, "status");
    if (status == "found") {
        a.outcome = zeroset::status::found;
    } else if (status == "none") {
        a.outcome = zeroset::status::none;
    } else if (status == "stopped") {
        a.outcome = zeroset::status::stopped;
    } else {
        r.fail("status", R"(must be "found", "none" or "stopped")");
    }
    const json &shard = r.get(j, "shard", "");
    a.part.part = r.number<std::uint64_t>(shard, "part", "shard.");
    a.part.of = r.number<std::uint64_t>(shard, "of", "shard.");
    // Parts count from 1, so the whole space is part 1 of 1, which is what whole_space looks for.
    if (a.part.of == 0 || a.part.part == 0 || a.part.part > a.part.of) {
        r.fail("shard", "must have 1 <= part <= of");
    }
    const json &space = r.get(j, "space", "");
    if (!space.is_null()) {
        // A null bound inside a space that is itself not null is read as 0.
        a.space = zeroset::mask_range{r.mask(space, "first", "space.").value_or(0),
                                      r.mask(space, "last", "space.").value_or(0)};
    }
    a.searched_from = r.mask(j, "searched_from");
    a.proven_below = r.mask(j, "proven_below");
    a.engine = r.text(j, "engine");
    a.seconds = r.number<double>(j, "seconds");
    const json &subsets = r.get(j, "subsets", "");
    if (!subsets.is_array()) {
        r.fail("subsets", "must be an array");
    }
    for (std::size_t k = 0; k < subsets.size(); ++k) {
        // Gives messages the exact place: the second row of the first subset is reported under
        // "subsets[0].rows[1].".
        const std::string path = "subsets[" + std::to_string(k) + "].";
        const json &s = subsets[k];
        found_subset f;
        f.mask = r.mask(s, "mask", path);
        f.sum = r.number<std::int64_t>(s, "sum", path);
        const json &rows = r.get(s, "rows", path);
        if (!rows.is_array()) {
            r.fail(path + "rows", "must be an array");
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string at = path + "rows[" + std::to_string(i) + "].";
            chosen_row c;
            c.index = r.number<std::size_t>(rows[i], "index", at);
            c.source.line = r.number<std::size_t>(rows[i], "line", at);
            c.source.column = r.number<std::size_t>(rows[i], "column", at);
            // The key must be there even for a row without a label; null leaves the label unset,
            // and any other value must be a string.
            const json &label = r.get(rows[i], "label", at);
            if (!label.is_null()) {
                c.source.label = r.text(rows[i], "label", at);
            }
            c.source.text = r.text(rows[i], "text", at);
            c.source.value = r.number<std::int64_t>(rows[i], "value", at);
            // Rebuilt from the rows, so the indices and the rows of a subset agree whatever the
            // record lists under "indices".
            f.indices.push_back(c.index);
            f.rows.push_back(std::move(c));
        }
        a.subsets.push_back(std::move(f));
    }
    return a;
}

// What follows the engine depends on the method: the split of the values for mitm, the span of
// sums for dp, and nothing for others.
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
    }
    out << "\n";
    out << "  threads    " << c.threads << "\n";
    out << "  memory     " << format_bytes(static_cast<double>(c.table_bytes)) << " of tables";
    // A budget of 0 is left out of the line rather than shown as "0 B".
    if (p.memory_budget != 0) {
        out << " (budget " << format_bytes(static_cast<double>(p.memory_budget)) << ")";
    }
    out << "\n";
    // A stream of its own keeps the precision of 3 from staying set on the caller's stream. Work
    // of 1234567 shows as 1.23e+06.
    std::ostringstream work;
    work << std::setprecision(3) << c.work;
    out << "  work       " << work.str() << (c.method == zeroset::engine::dp ? " bitset words" : " sums") << "\n";
    out << "  estimate   " << format_seconds(c.estimated_seconds) << " on this machine\n";
    // An empty range has no first and last mask worth showing, so the line is dropped.
    if (!c.range.empty()) {
        out << "  masks      " << c.range.first << " .. " << c.range.last << "\n";
    }
}

// Shares its version key and the form of the plan with an answer's JSON, but it is no record: it
// has no "fingerprint", so answer_from_json refuses it.
json to_json(const plan_report &p)
{
    return {{"zeroset", json_version},
            {"input", p.input},
            {"values", p.values},
            {"decimals", p.decimals},
            {"target", p.target},
            {"target_text", format_amount(p.target, p.decimals)},
            {"memory_budget", p.memory_budget},
            {"plan", plan_json(p.chosen)}};
}

} // namespace zeroset::cli
