#include "job.h"
#include "sent_file.h"

#include "narrow.h"
#include "tolerance.h"

#include <amount.h>
#include <text.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace zeroset::serve {

using json = nlohmann::json;

nlohmann::ordered_json error_json(const std::string &message, const std::string &field)
{
    nlohmann::ordered_json j;
    j["error"] = message;
    j["field"] = field.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(field);
    return j;
}

int library_status(zeroset::error_kind kind)
{
    switch (kind) {
    case zeroset::error_kind::invalid_input:
    case zeroset::error_kind::invalid_options:
        return 400;
    case zeroset::error_kind::no_plan:
        return 422; // understood, but no engine fits this server's memory budget
    case zeroset::error_kind::out_of_memory:
        return 507; // the machine refused the memory the plan fits in
    }
    return 500;
}

namespace {

// The options of zeroset find that a request may give, by their fields
// (find_request's names, the option's without its dashes: max_rows for
// --max-rows).
struct option_name {
    std::string_view key;
    bool flag = false;
};
constexpr std::array<option_name, 34> options{{
    {"target"},
    {"tolerance"},
    {"over"},
    {"under"},
    {"column"},
    {"label"},
    {"header_row"},
    {"sheet"},
    {"encoding"},
    {"stored_values", true},
    {"currency"},
    {"currency_column"},
    {"keep_totals", true},
    {"strict", true},
    {"debit"},
    {"credit"},
    {"sign_column"},
    {"decimals"},
    {"engine"},
    {"threads"},
    {"memory"},
    {"limit"},
    {"fewest", true},
    {"max_rows"},
    {"count", true},
    {"time_limit"},
    {"where"},
    {"group_by"},
    {"date_column"},
    {"from"},
    {"to"},
    {"within"},
    {"of"},
    {"date_order"},
}};

// How deep a body may nest arrays and objects, and how many values beyond
// the amounts it may hold: a request needs 2 levels and a few options.
constexpr int max_depth = 8;
constexpr std::size_t max_other_values = 1024;

// Options of the command that concern files, output and shards: a server
// writes no files and answers in JSON only.
constexpr std::array<std::string_view, 9> command_only{
    "json", "quiet", "plan", "resume_from", "shard", "record", "checkpoint", "checkpoint_every", "csv_file"};

// The keys that give the input, one of them in each request.
constexpr std::array<std::string_view, 3> inputs{"values", "csv", "file"};

// The text of a JSON value as it would stand on the command line.
std::string option_text(const json &value, std::string_view key, std::string_view field = {})
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number()) {
        return value.dump();
    }
    throw refusal(400, std::string(key) + ": expected a string or a number, not " + std::string(value.type_name()),
                  std::string(field.empty() ? key : field));
}

// The request's options, read into the command's find_request: first each
// key, its kind and its JSON type, then each value with the command's own
// checks, in the order the command checks its options.
cli::find_request parse_request(const json &body, const limits &limits, const std::vector<std::string> &also)
{
    std::array<std::optional<std::string>, options.size()> given;
    // "column" and "target" as lists: the amount columns of several
    // components and a target for each, as the command's options given again.
    std::vector<std::string> more_columns;
    std::vector<std::string> more_targets;
    for (const auto &item : body.items()) {
        const std::string &key = item.key();
        const json &value = item.value();
        if (std::find(inputs.begin(), inputs.end(), key) != inputs.end() ||
            std::find(also.begin(), also.end(), key) != also.end()) {
            continue;
        }
        const auto *known =
            std::find_if(options.begin(), options.end(), [key](const option_name &o) { return o.key == key; });
        if (known == options.end()) {
            if (std::find(command_only.begin(), command_only.end(), key) != command_only.end()) {
                throw refusal(400,
                              cli::quote_value(key) +
                                  " is an option of zeroset find that the server does not take: it writes no files "
                                  "and answers in JSON",
                              key);
            }
            std::vector<std::string> names(inputs.begin(), inputs.end());
            for (const auto &o : options) {
                names.emplace_back(o.key);
            }
            std::string message = "unknown option " + cli::quote_value(key);
            if (const auto near = cli::nearest_name(key, names)) {
                message += "; did you mean \"" + *near + "\"?";
            }
            throw refusal(400, message, key);
        }
        auto &text = given[static_cast<std::size_t>(known - options.begin())];
        if (known->flag) {
            if (!value.is_boolean()) {
                throw refusal(400, key + ": expected true or false", key);
            }
            if (value.get<bool>()) {
                text = "true";
            }
            continue;
        }
        if (value.is_null()) {
            continue; // as if not given
        }
        const json *one = &value;
        if (key == "label" && value.is_array()) {
            if (value.empty()) {
                continue;
            }
            if (value.size() > 1) {
                throw refusal(400, "label: the command shows one label column; give one", key);
            }
            one = &value.front();
        }
        if ((key == "column" || key == "target") && value.is_array()) {
            if (value.empty()) {
                throw refusal(400,
                              key == "column" ? "column: an empty list; give one column for each amount column"
                                              : "target: an empty list; give one target amount for each amount column",
                              key);
            }
            std::vector<std::string> &more = key == "column" ? more_columns : more_targets;
            for (std::size_t i = 1; i < value.size(); ++i) {
                more.push_back(option_text(value[i], key + "[" + std::to_string(i) + "]", key));
            }
            one = &value.front();
        }
        text = option_text(*one, key);
    }
    cli::find_request request;
    try {
        for (std::size_t k = 0; k < options.size(); ++k) {
            if (!given[k]) {
                continue;
            }
            if (options[k].key == "fewest") {
                request.fewest = true;
            } else if (options[k].key == "count") {
                request.count = true;
            } else {
                cli::set_option(request, options[k].key, std::move(*given[k]));
            }
        }
        for (std::string &c : more_columns) {
            request.more_columns.push_back(std::move(c));
        }
        for (std::string &t : more_targets) {
            request.more_targets.push_back(std::move(t));
        }
    } catch (const cli::usage_error &e) {
        throw refusal(400, e.what(), e.field());
    }
    if (!request.group_by.empty()) {
        throw refusal(400,
                      "group_by: the server answers one search; search one group with where "
                      "(\"where\": \"COLUMN=VALUE\"), or every group with zeroset find --group-by",
                      "group_by");
    }
    if (!request.time_limit) {
        request.time_limit = limits.time_limit;
    } else if (*request.time_limit > limits.time_limit) {
        throw refusal(400,
                      "time_limit: at most " + json(limits.time_limit).dump() +
                          " s on this server (zeroset serve --time-limit)",
                      "time_limit");
    }
    return request;
}

// The most digits after the point that a value written as text has: the
// scale of "values" when no decimals are given, as the command takes it from
// a column (the target's own do not widen it).
int most_decimals(const json &values)
{
    const auto digits = [](std::string_view text) {
        const std::size_t point = text.find('.');
        return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
    };
    int most = 0;
    if (values.is_array()) {
        for (const json &v : values) {
            if (v.is_string()) {
                most = std::max(most, std::min(digits(v.get_ref<const std::string &>()), cli::max_decimals));
            }
        }
    }
    return most;
}

// "values": amounts as JSON integers or as text, each read as the command
// reads one line of a plain file.
cli::input read_array(const json &values, int decimals)
{
    if (!values.is_array()) {
        throw refusal(400, "values: expected an array of amounts", "values");
    }
    cli::input result;
    result.name = "values";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const json &v = values[i];
        const std::string where = "values[" + std::to_string(i) + "]";
        cli::row r;
        r.line = i + 1;
        r.column = 1;
        if (v.is_number_integer()) {
            r.text = v.dump();
        } else if (v.is_string()) {
            r.text = v.get<std::string>();
        } else if (v.is_number()) {
            throw refusal(400,
                          where + ": a number with a fraction, or beyond 64 bits, is not exact in JSON; write the "
                                  "amount as text, such as \"12.30\"",
                          "values");
        } else {
            throw refusal(400, where + ": expected an amount (a whole number, or text such as \"12.30\")", "values");
        }
        try {
            r.value = cli::parse_amount(r.text, decimals);
        } catch (const cli::amount_error &e) {
            throw refusal(400, where + ": " + e.what(), "values");
        }
        result.values.push_back(r.value);
        result.rows.push_back(std::move(r));
    }
    return result;
}

// Reads the body, refusing it as soon as it nests deeper than a request
// does or holds more values than the server takes: the callback sees each
// value as the parser reads it, before the whole tree is built, so that a
// refusal comes before the memory does.
json parse_body(std::string_view body, const limits &limits)
{
    std::string field; // the key of the top-level object being read
    std::size_t amounts = 0;
    std::size_t all = 0;
    const std::size_t most = limits.max_values + max_other_values;
    const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json &parsed) {
        using event_t = json::parse_event_t;
        if (event == event_t::key && depth == 1) {
            field = parsed.get<std::string>();
        }
        if ((event == event_t::object_start || event == event_t::array_start) && depth >= max_depth) {
            throw refusal(400,
                          "the body nests arrays and objects deeper than " + std::to_string(max_depth) +
                              " levels; a request has at most 2",
                          depth > 0 ? field : std::string());
        }
        if (event == event_t::value || event == event_t::object_start || event == event_t::array_start) {
            if (depth == 2 && field == "values" && ++amounts > limits.max_values) {
                throw refusal(413,
                              "values: more than " + std::to_string(limits.max_values) +
                                  " values; this server takes at most " + std::to_string(limits.max_values) +
                                  " (zeroset serve --max-values)",
                              "values");
            }
            if (++all > most) {
                throw refusal(413, "the body holds more than " + std::to_string(most) +
                                       " JSON values; a request holds its values and a few options");
            }
        }
        return true;
    };
    try {
        return json::parse(body, check);
    } catch (const json::exception &e) {
        std::string message = e.what();
        // Without nlohmann's "[json.exception.parse_error.101] ".
        if (const std::size_t close = message.find("] ");
            message.starts_with("[json.exception") && close != std::string::npos) {
            message.erase(0, close + 2);
        }
        // A number beyond a double (1e400) is an error of its field; a
        // syntax error says where it stands.
        const bool number = dynamic_cast<const json::out_of_range *>(&e) != nullptr;
        throw refusal(400, (number ? field + ": " : std::string()) + "the body is not JSON: " + message,
                      number ? field : std::string());
    }
}

// The rows searched, how a ledger is read and what its rows mean have no
// place among plain values: each is refused by its own field.
void refuse_ledger_options(const cli::find_request &r)
{
    const cli::find_request plain;
    // The window's and the conditions' first: a list of values has no
    // columns to read them from.
    constexpr std::size_t narrowing = 7;
    const std::array<std::pair<std::string_view, bool>, 20> given{{
        {"where", r.where != plain.where},
        {"date_column", r.date_column != plain.date_column},
        {"from", r.from != plain.from},
        {"to", r.to != plain.to},
        {"within", r.within != plain.within},
        {"of", r.of != plain.of},
        {"date_order", r.date_order != plain.date_order},
        {"column", r.column != plain.column},
        {"label", r.labels != plain.labels},
        {"header_row", r.header_row != plain.header_row},
        {"sheet", r.sheet != plain.sheet},
        {"encoding", r.encoding != plain.encoding},
        {"stored_values", r.stored_values != plain.stored_values},
        {"currency", r.currency != plain.currency},
        {"currency_column", r.currency_column != plain.currency_column},
        {"keep_totals", r.keep_totals != plain.keep_totals},
        {"strict", r.strict != plain.strict},
        {"debit", r.debit != plain.debit},
        {"credit", r.credit != plain.credit},
        {"sign_column", r.sign_column != plain.sign_column},
    }};
    for (std::size_t k = 0; k < given.size(); ++k) {
        if (given[k].second) {
            const std::string key(given[k].first);
            throw refusal(400, key + ": goes with \"csv\"" + (k < narrowing ? ": a list of values has no columns" : ""),
                          key);
        }
    }
}

} // namespace

nlohmann::json read_json(std::string_view body, const limits &limits)
{
    return parse_body(body, limits);
}

request_body read_body(std::string_view body, const limits &limits, const std::vector<std::string> &also)
{
    request_body b;
    b.parsed = parse_body(body, limits);
    if (!b.parsed.is_object()) {
        throw refusal(400, "the body is a JSON object, such as {\"values\": [-7, 3, 4]}");
    }
    std::vector<std::string> given;
    for (const std::string_view key : inputs) {
        if (b.parsed.contains(key)) {
            given.emplace_back(key);
        }
    }
    if (given.empty()) {
        throw refusal(400,
                      R"(no input: give "values": [...], "csv": "the text of a CSV file", or "file": {"name": )"
                      R"("ledger.xlsx", "base64": "the file's bytes"})",
                      "values");
    }
    if (given.size() > 1) {
        throw refusal(400, "give \"" + given[0] + "\" or \"" + given[1] + "\", not both", given[0]);
    }
    b.input = given.front();
    b.request = parse_request(b.parsed, limits, also);
    b.request.file = b.input;
    b.request.csv = b.input == "csv";
    return b;
}

job read_job(std::string_view body, const limits &limits)
{
    request_body b = read_body(body, limits);
    job j;
    j.request = b.request;
    const std::string &field = b.input;
    try {
        cli::check_ranking(j.request);
        if (field != "values") {
            j.values = read_ledger(b, limits);
            j.request.file = j.values.name;
            j.target = j.values.target;
        } else {
            refuse_ledger_options(j.request);
            if (!j.request.more_targets.empty()) {
                throw refusal(400,
                              "target: a list of targets is one for each amount column, and \"values\" are one "
                              "amount each; give several columns by \"column\" with \"csv\" or \"file\"",
                              "target");
            }
            const int decimals = j.request.decimals.value_or(most_decimals(b.parsed["values"]));
            j.values = read_array(b.parsed["values"], decimals);
            j.values.read.style.decimals = decimals;
            try {
                j.target = cli::parse_amount(j.request.target, decimals);
            } catch (const cli::amount_error &e) {
                throw refusal(400, std::string("--target ") + e.what(), "target");
            }
            j.values.tolerance = cli::read_tolerance(j.request, j.values.read.style);
        }
    } catch (const cli::usage_error &e) {
        throw refusal(400, e.what(), e.field());
    } catch (const cli::input_error &e) {
        throw refusal(400, e.what(), field);
    }
    if (j.values.values.size() > limits.max_values) {
        throw refusal(413,
                      field + ": " + std::to_string(j.values.values.size()) + " values; this server takes at most " +
                          std::to_string(limits.max_values) + " (zeroset serve --max-values)",
                      field);
    }
    zeroset::options opts;
    try {
        // Within the server's memory, which is also the default.
        if (j.request.memory.empty()) {
            j.request.memory = std::to_string(limits.memory);
        } else if (cli::parse_size(j.request.memory) > limits.memory) {
            throw refusal(400,
                          "memory: at most " + cli::format_bytes(static_cast<double>(limits.memory)) +
                              " on this server (zeroset serve --memory)",
                          "memory");
        }
        opts = cli::make_options(j.request);
        opts.tolerance = j.values.tolerance;
    } catch (const cli::usage_error &e) {
        throw refusal(400, e.what(), e.field());
    }
    try {
        j.planned = cli::plan_search(j.values, j.target, opts);
    } catch (const zeroset::error &e) {
        const std::string message = cli::library_message(e, j.values.rows, j.request.file, "zeroset serve");
        const bool about_input = e.value().has_value() || e.kind() == zeroset::error_kind::invalid_input;
        throw refusal(library_status(e.kind()), message, about_input ? field : cli::request_field(e.option()));
    }
    return j;
}

std::size_t planned_bytes(const zeroset::plan &p)
{
    std::size_t most = p.table_bytes;
    for (const auto &size : p.sizes) {
        most = std::max(most, size.table_bytes);
    }
    return most;
}

void plan_within(job &j, std::size_t free, std::size_t held, const limits &limits)
{
    const std::string why = "the searches running hold " + cli::format_bytes(static_cast<double>(held)) + " of the " +
                            cli::format_bytes(static_cast<double>(limits.memory)) +
                            " that this server gives its searches (zeroset serve --memory)";
    if (free == 0) {
        throw refusal(507, "zeroset serve: " + why + "; try again when one ends", "memory");
    }
    j.request.memory = std::to_string(free);
    try {
        j.planned = cli::plan_search(j.values, j.target, cli::make_options(j.request));
    } catch (const zeroset::error &e) {
        const std::string message = cli::library_message(e, j.values.rows, j.request.file, "zeroset serve");
        if (e.kind() != zeroset::error_kind::no_plan) {
            throw refusal(library_status(e.kind()), message);
        }
        throw refusal(507, message + " (" + why + ", " + cli::format_bytes(static_cast<double>(free)) +
                               " free; try again when one ends)");
    }
}

} // namespace zeroset::serve
