// The `find` options and the input they name; nothing here searches.
#include "amount.h"
#include "cli.h"
#include "workbook.h"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <type_traits>
#include <variant>

#ifndef ZEROSET_VERSION
#error "ZEROSET_VERSION must be defined by the build"
#endif

namespace zeroset::cli {

// Declares the `find` options for CLI11, fills a find_request from the command line or field by
// field, carries it as JSON, and turns it into the library's options and the input's rows and
// values. parse_arguments fills the request that add_find_options bound; set_option fills one from
// named fields under the same value checks. make_options then interprets the memory, shard and
// resume texts, while read_input hands the bytes to read_input_text, which picks the format and
// columns and reads the amounts. A bad option throws usage_error with its field, an unreadable
// input throws input_error, and parse_failure rewords what CLI11 reports.
std::string version_line()
{
    return std::string("zeroset ") + ZEROSET_VERSION;
}

namespace {

// Accepts a text only if all of it is one number within 64 bits. from_chars stops at the first
// foreign character without an error, so the comparison of `end` is what refuses "12x"; for an
// unsigned type it takes neither a sign nor leading spaces.
std::optional<std::uint64_t> whole(std::string_view text, int base = 10)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The checks of option values say what the option takes in the command's own
// words, on the command line and in the server's JSON alike. They also stand
// in for CLI11's reading of numbers, which takes 010 for octal and -1 for
// 2^64 - 1 in an unsigned option: a whole number is decimal digits only,
// handed on as its canonical digits. Each returns why the text is refused,
// or nothing.
struct whole_rule {
    // The largest value accepted, inclusive.
    std::uint64_t most;
    // Completes the sentence "expected ..., not ...", so it must read as a noun phrase without a
    // full stop.
    std::string expected;
};

whole_rule decimals_rule()
{
    return {max_decimals, "a whole number of decimals from 0 to " + std::to_string(max_decimals)};
}

// The bound is the library's to enforce; the check here only keeps the
// number within an int.
whole_rule threads_rule()
{
    return {std::numeric_limits<int>::max(),
            "a number of threads from 0 (every hardware thread) to " + std::to_string(zeroset::max_threads)};
}

whole_rule limit_rule()
{
    // The library's max_limit appears in the wording only; what is compared here is whether the
    // number fits a size_t.
    return {std::numeric_limits<std::size_t>::max(),
            "a number of subsets from 1 to " + std::to_string(zeroset::max_limit)};
}

whole_rule max_rows_rule()
{
    return {std::numeric_limits<std::size_t>::max(), "a number of values from 1 on"};
}

// An empty return means accepted, which is also how CLI11 reads a validator's result. On
// acceptance `text` is rewritten: "007" becomes "7". On refusal it is left alone, so the message
// shows the user's own spelling.
std::string refuse_whole(std::string &text, const whole_rule &rule)
{
    const auto value = whole(text);
    if (!value || *value > rule.most) {
        return "expected " + rule.expected + ", not " + quote_value(text);
    }
    text = std::to_string(*value);
    return {};
}

// Reads with from_chars, which ignores the locale: the decimal mark is a point everywhere. "0.5"
// and "1e3" pass; "0", "-1", "inf" and "5 s" do not.
std::optional<double> seconds_of(const std::string &text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [rest, ec] = std::from_chars(text.data(), end, value);
    // Written so that NaN fails too.
    if (ec != std::errc() || rest != end || !(value > 0 && value <= max_seconds)) {
        return std::nullopt;
    }
    return value;
}

// Works on a const text, unlike refuse_whole: the seconds are handed on exactly as written.
std::string refuse_seconds(const std::string &text)
{
    if (!seconds_of(text)) {
        return "expected a number of seconds greater than 0 and at most " +
               std::to_string(static_cast<std::uint64_t>(max_seconds)) + " (about 31 years), not " + quote_value(text);
    }
    return {};
}

std::string refuse_engine(const std::string &text)
{
    if (!zeroset::engine_from_string(text)) {
        return "expected auto, mitm, dp, ksum or quarters, not " + quote_value(text);
    }
    return {};
}

// The rule is captured by value, because the validator is stored in the app and outlives the
// temporary rule it is built from. It has to be attached with transform and not check, or the
// rewritten digits would be lost before CLI11 converts them.
CLI::Validator whole_number(const whole_rule &rule)
{
    return {[rule](std::string &text) { return refuse_whole(text, rule); }, ""};
}

// Attached with check, since it only judges the text; CLI11 converts it to a number afterwards.
CLI::Validator seconds()
{
    return {[](std::string &text) { return refuse_seconds(text); }, ""};
}

CLI::Validator engine_name()
{
    return {[](std::string &text) { return refuse_engine(text); }, ""};
}

// The option's name on the command line, as CLI11 names it in a message.
std::string option_name(std::string_view field)
{
    // Turns a field such as "time_limit" into "--time-limit", the form in which add_find_options
    // declares it.
    std::string name = "--" + std::string(field);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Shared by the whole number options that set_option sets. The cast is unchecked, so a rule used
// with int must keep `most` within an int.
template <typename T> T whole_of(std::string &text, std::string_view field, const whole_rule &rule)
{
    if (const std::string why = refuse_whole(text, rule); !why.empty()) {
        throw usage_error(option_name(field) + ": " + why, std::string(field));
    }
    // The second read is of the canonical digits refuse_whole left in `text`, so it has a value to
    // dereference.
    return static_cast<T>(*whole(text));
}

// Puts the option's name before the reason, as in "--time-limit: expected ...", and passes the
// field along so that a caller working by field can tell which one was wrong.
double seconds_checked(const std::string &text, std::string_view field)
{
    if (const std::string why = refuse_seconds(text); !why.empty()) {
        throw usage_error(option_name(field) + ": " + why, std::string(field));
    }
    return *seconds_of(text);
}

} // namespace

// Binds each option by reference to a member of `request`, so `request` must outlive every parse
// of `app`. The option_text given here is reused in the messages about missing values. --label is
// a list, and CLI11 would let a list swallow the arguments after it; allow_extra_args(false) makes
// each --label take one, so that in "--label date ledger.csv" the file name stays the FILE.
void add_find_options(CLI::App &app, find_request &request)
{
    app.add_option("file", request.file,
                   "The values: one per line, or a ledger (CSV, TSV, or an xlsx, ods or xls workbook) by its name or "
                   "--csv; - for "
                   "standard "
                   "input")
        ->option_text("FILE|-");
    app.add_option("--target", request.target, "The sum wanted, written like the values, in the same style (default 0)")
        ->option_text("AMOUNT");
    app.add_flag("--csv", request.csv, "Read CSV (also chosen by a .csv or .tsv file name): a header row, then rows");
    app.add_option("--column", request.column, "The column of the values, by header name or 1-based number")
        ->option_text("NAME|NUMBER");
    app.add_option("--decimals", request.decimals,
                   "Amounts have up to D digits after the decimal mark, scaled exactly to whole units (default: the "
                   "most any value has); zeros beyond D are accepted")
        ->option_text("D")
        ->transform(whole_number(decimals_rule()));
    // Ledgers as exported, and what is shown of their rows.
    app.add_option("--label", request.labels,
                   "A column shown beside each chosen value; several as a comma list or by giving it again (a header "
                   "name that holds a comma, given whole, is that one column)")
        ->option_text("NAME|NUMBER,...")
        ->allow_extra_args(false);
    app.add_flag("--decimal-comma", request.decimal_comma,
                 "',' is the decimal mark and '.' groups thousands (default: the column shows which)");
    app.add_flag("--decimal-point", request.decimal_point,
                 "'.' is the decimal mark and ',' groups thousands (default: the column shows which)");
    app.add_option("--delimiter", request.delimiter,
                   "The field delimiter of CSV: one character, or tab (default: the first lines show which of , ; "
                   "and tab)")
        ->option_text("CHAR|tab");
    app.add_flag("--no-header", request.no_header, "The ledger has no header row: columns go by their number");
    app.add_option("--sheet", request.sheet, "A workbook's sheet to read (default: the first)")->option_text("NAME");
    app.add_flag("--stored-values", request.stored_values,
                 "A workbook's numbers as they store them (to 15 digits), not as their number format shows them");
    app.add_flag("--show-rows", request.show_rows, "Print each chosen row whole, as it stands in the input");
    app.add_option("--mark", request.mark,
                   "Write the ledger to FILE with a column zeroset_match flagging the rows of each subset (1, 2, ...); "
                   "an .xlsx workbook for a workbook ledger")
        ->option_text("FILE");
    app.add_option("--engine", request.engine,
                   "auto, mitm (meet in the middle, n <= 64), dp (bounded values), ksum (by size, with --fewest) or "
                   "quarters (many values of any size, up to " +
                       std::to_string(zeroset::max_quarters_values) +
                       ": the meet in the middle's work in far less memory; its shards are parts of its residues)")
        ->option_text("ENGINE")
        ->check(engine_name());
    app.add_option("--threads", request.threads,
                   "Worker threads, at most " + std::to_string(zeroset::max_threads) +
                       " (default: every hardware thread)")
        ->option_text("N")
        ->transform(whole_number(threads_rule()));
    app.add_option("--memory", request.memory,
                   "Budget for the search tables, e.g. 4G, 1.5G, 512M (default: half of RAM)")
        ->option_text("SIZE");
    app.add_option("--limit", request.limit,
                   "Report the K smallest subsets, in order (at most " + std::to_string(zeroset::max_limit) + ")")
        ->option_text("K")
        ->transform(whole_number(limit_rule()));
    app.add_flag("--fewest", request.fewest,
                 "Fewest values first, then numerically smallest (default: numerically smallest)");
    app.add_option("--max-rows", request.max_rows,
                   "With --fewest: only subsets of at most K values; \"none\" then means none of up to K")
        ->option_text("K")
        ->transform(whole_number(max_rows_rule()));
    app.add_flag("--count", request.count,
                 "Also count the subsets that add up (the search then covers everything; with --fewest, "
                 "those of the answer's size, the fewest)");
    app.add_option("--time-limit", request.time_limit,
                   "Stop after this long; status 3, with what was proven (longer than 10^9 s is refused)")
        ->option_text("SECONDS")
        ->check(seconds());
    app.add_flag("--json", request.json, "Print one JSON object (shape in docs/distributed.md)");
    app.add_flag("-q,--quiet", request.quiet, "Print nothing on standard output; the exit status tells");
    app.add_flag("--plan", request.plan, "Show the engine, split, memory and estimated time; search nothing");
    app.add_option("--resume-from", request.resume_from,
                   "Search only from this mask on (SIZE:INDEX for a search by size, residue:R for the quarters "
                   "engine): the point a stopped run reported")
        ->option_text("MASK");
    app.add_option("--shard", request.shard, "Search only part I of N of the space and write a record for merge")
        ->option_text("I/N");
    app.add_option("--record", request.record,
                   "With --shard: where the record goes (default zeroset-shard-I-of-N.json)")
        ->option_text("FILE");
    app.add_option("--checkpoint", request.checkpoint,
                   "Keep the proven part of the search in FILE, rewritten as it goes; rerun to continue from it")
        ->option_text("FILE");
    app.add_option("--checkpoint-every", request.checkpoint_every,
                   "Seconds between rewrites of the checkpoint (longer than 10^9 s is refused)")
        ->option_text("SECONDS")
        ->check(seconds());
}

// Stores one value under a field name, with the same refusals as the command line. The value is
// checked before it is assigned, so a throw leaves the field unchanged. "label" adds to a list;
// the other fields are replaced by a later call.
void set_option(find_request &request, std::string_view field, std::string text)
{
    if (text.empty()) {
        // As the command line refuses "--target=": its words name what the
        // option takes, as its help does.
        find_request unused;
        CLI::App app;
        add_find_options(app, unused);
        const std::string name = option_name(field);
        throw usage_error(name + " needs a value (" + app.get_option(name)->get_option_text() + ")",
                          std::string(field));
    }
    const auto is = [field](std::string_view name) { return field == name; };
    if (is("decimals")) {
        request.decimals = whole_of<int>(text, field, decimals_rule());
    } else if (is("threads")) {
        request.threads = whole_of<int>(text, field, threads_rule());
    } else if (is("limit")) {
        request.limit = whole_of<std::size_t>(text, field, limit_rule());
    } else if (is("max_rows")) {
        request.max_rows = whole_of<std::size_t>(text, field, max_rows_rule());
    } else if (is("time_limit")) {
        request.time_limit = seconds_checked(text, field);
    } else if (is("checkpoint_every")) {
        request.checkpoint_every = seconds_checked(text, field);
    } else if (is("engine")) {
        if (const std::string why = refuse_engine(text); !why.empty()) {
            throw usage_error(option_name(field) + ": " + why, std::string(field));
        }
        request.engine = std::move(text);
    } else if (is("label")) {
        // The whole text becomes one entry, even with a comma in it.
        request.labels.push_back(std::move(text));
    } else if (is("sheet")) {
        request.sheet = std::move(text);
    } else {
        // The options whose text is taken as it stands, and checked where it is used.
        using text_field = std::pair<std::string_view, std::string find_request::*>;
        // Pairs each field name with a pointer to its member, so one assignment below serves them
        // all. The array's size has to match the entries, as spare slots would carry an empty name
        // and a null pointer.
        static constexpr std::array<text_field, 10> texts{{
            {"file", &find_request::file},
            {"column", &find_request::column},
            {"target", &find_request::target},
            {"delimiter", &find_request::delimiter},
            {"mark", &find_request::mark},
            {"memory", &find_request::memory},
            {"resume_from", &find_request::resume_from},
            {"shard", &find_request::shard},
            {"record", &find_request::record},
            {"checkpoint", &find_request::checkpoint},
        }};
        const auto *known =
            std::find_if(texts.begin(), texts.end(), [field](const text_field &t) { return t.first == field; });
        // Reached by a name the calling code made up, which no user input should be blamed for;
        // that is why this is a logic_error.
        if (known == texts.end()) {
            throw std::logic_error("set_option: find has no option " + std::string(field));
        }
        request.*(known->second) = std::move(text);
    }
}

namespace {

// Every field of the request, by its name, for the message.
template <typename Request, typename Visit> void each_field(Request &r, Visit &&visit)
{
    // These names are the keys of the message, written by to_message and demanded by
    // request_from_message, so renaming one changes the message for both ends. A member left out
    // of this list would silently arrive with its default value. Request is a template parameter
    // so that the same list serves a const request being written and a mutable one being read.
    visit("file", r.file);
    visit("csv", r.csv);
    visit("column", r.column);
    visit("decimals", r.decimals);
    visit("target", r.target);
    visit("label", r.labels);
    visit("delimiter", r.delimiter);
    visit("sheet", r.sheet);
    visit("mark", r.mark);
    visit("decimal_comma", r.decimal_comma);
    visit("decimal_point", r.decimal_point);
    visit("no_header", r.no_header);
    visit("stored_values", r.stored_values);
    visit("show_rows", r.show_rows);
    visit("engine", r.engine);
    visit("threads", r.threads);
    visit("memory", r.memory);
    visit("limit", r.limit);
    visit("max_rows", r.max_rows);
    visit("time_limit", r.time_limit);
    visit("fewest", r.fewest);
    visit("count", r.count);
    visit("json", r.json);
    visit("quiet", r.quiet);
    visit("plan", r.plan);
    visit("resume_from", r.resume_from);
    visit("shard", r.shard);
    visit("record", r.record);
    visit("checkpoint", r.checkpoint);
    visit("checkpoint_every", r.checkpoint_every);
}

// Tells each_field's visitors at compile time which members may be absent. The primary template
// says no, and the specialization below says yes for std::optional alone.
template <typename T> struct is_optional : std::false_type {
};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {
};

} // namespace

// Writes every field that each_field lists, set or not, in its order. The reader refuses a message
// with a key missing, so an unset optional must still appear.
nlohmann::ordered_json to_message(const find_request &request)
{
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    each_field(request, [&message](const char *name, const auto &value) {
        if constexpr (is_optional<std::decay_t<decltype(value)>>::value) {
            // An unset optional becomes null, which keeps "not given" apart from a given value
            // such as 0 decimals.
            message[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
        } else {
            message[name] = value;
        }
    });
    return message;
}

// The counterpart of to_message: it starts from a default request and overwrites each listed
// field. Keys it does not know are ignored, while a missing one or a wrong type is an
// invalid_argument that names the field.
find_request request_from_message(const nlohmann::ordered_json &message)
{
    find_request request;
    each_field(request, [&message](const char *name, auto &value) {
        using type = std::decay_t<decltype(value)>;
        // Has to come before the lookup, because the const operator[] of the JSON library may not
        // be used with an absent key. A message that is no object fails here at the first field.
        if (!message.is_object() || !message.contains(name)) {
            throw std::invalid_argument(std::string("a request message without ") + name);
        }
        const auto &item = message[name];
        try {
            if constexpr (is_optional<type>::value) {
                // Null restores the empty optional; anything else is converted to the contained
                // type, and a mismatch throws into the handler below.
                value = item.is_null() ? type() : type(item.get<typename type::value_type>());
            } else {
                value = item.get<type>();
            }
        } catch (const nlohmann::ordered_json::exception &e) {
            // Translates the JSON library's exception so that callers have one exception type to
            // handle for a bad message, whatever was wrong with it.
            throw std::invalid_argument(std::string("a request message with a wrong ") + name + ": " + e.what());
        }
    });
    return request;
}

// Splits the text at the first character that is neither a digit nor a point: the front is the
// number, the rest the unit. "512M" gives 512 << 20 = 536870912. Units are powers of 1024 in
// either case of letters, so "4g", "4GB" and "4GiB" are equal.
std::size_t parse_size(const std::string &text)
{
    const std::string bad = "--memory " + show_value(text) + ": ";
    // min replaces npos by the text's length when there is no unit, so both the view and the later
    // substr stay in range.
    const std::size_t digits_end = std::min(text.find_first_not_of("0123456789."), text.size());
    const std::string_view number(text.data(), digits_end);
    const std::size_t point = number.find('.');
    // substr(0, npos) is the whole number when there is no point, so one expression covers "512"
    // and "1.5".
    const auto units = whole(number.substr(0, point));
    const std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
    // Up to 18 digits after the point: 10^18 still fits the arithmetic below.
    const auto parts = fraction.empty() ? std::optional<std::uint64_t>(0) : whole(fraction);
    // Both sides of a point must have digits, so "1." and ".5" are refused. The digit limit also
    // keeps the scale computed below from overflowing.
    if (!units || !parts || (point != std::string_view::npos && fraction.empty()) || fraction.size() > 18) {
        throw usage_error(bad + "expected a size such as 4G, 1.5G, 512M or 1048576", "memory");
    }
    std::string unit = text.substr(digits_end);
    for (char &c : unit) {
        // The cast to unsigned char is needed because toupper is undefined for a negative char,
        // which a non-ASCII letter can be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    unsigned shift = 0;
    if (unit.empty() || unit == "B") {
        shift = 0;
    } else if (unit == "K" || unit == "KB" || unit == "KIB") {
        shift = 10;
    } else if (unit == "M" || unit == "MB" || unit == "MIB") {
        shift = 20;
    } else if (unit == "G" || unit == "GB" || unit == "GIB") {
        shift = 30;
    } else if (unit == "T" || unit == "TB" || unit == "TIB") {
        shift = 40;
    } else {
        throw usage_error(
            bad + "unknown unit " + quote_value(text.substr(digits_end)) + " (K, M, G or T: powers of 1024)", "memory");
    }
    // A fraction of a byte means nothing, and "1.5B" has the same shift of 0 as "1.5", so both
    // stop here.
    if (shift == 0 && !fraction.empty()) {
        throw usage_error(bad + "a number of bytes is whole; a fraction needs a unit, as in 1.5G", "memory");
    }
    // Tests the value before the shift, since the bits shifted out would leave no trace
    // afterwards. With a 64-bit size_t, "16777216T" is the first whole number of T refused: 2^24 *
    // 2^40 is 2^64.
    if (*units > (std::numeric_limits<std::size_t>::max() >> shift)) {
        throw usage_error(bad + "too large", "memory");
    }
    // The fraction of the unit in whole bytes, rounded down, exactly: one bit
    // of fraction * 2^shift / 10^digits at a time.
    std::uint64_t scale = 1;
    for (std::size_t k = 0; k < fraction.size(); ++k) {
        scale *= 10U;
    }
    std::uint64_t remainder = *parts;
    std::size_t part_bytes = 0;
    // Produces the binary digits of the fraction from the highest down, keeping `remainder` below
    // `scale`. For "1.5K" the first step makes 5 into 10, which reaches the scale of 10 and sets a
    // bit; nine further doublings give 512.
    for (unsigned bit = 0; bit < shift; ++bit) {
        remainder *= 2U;
        part_bytes *= 2U;
        if (remainder >= scale) {
            remainder -= scale;
            ++part_bytes;
        }
    }
    const std::size_t whole_bytes = static_cast<std::size_t>(*units) << shift;
    if (part_bytes > std::numeric_limits<std::size_t>::max() - whole_bytes) {
        throw usage_error(bad + "too large", "memory");
    }
    // Rounding down can reach 0 too: "0.0001K" is about a tenth of a byte. In the library's
    // options a budget of 0 is what make_options passes for no --memory at all.
    if (whole_bytes + part_bytes == 0) {
        throw usage_error(bad + "the budget must be more than 0 bytes", "memory");
    }
    return whole_bytes + part_bytes;
}

// Both halves go through whole, so signs, spaces and a second slash are refused. A missing slash
// and an unreadable number share one message, and an impossible part has its own.
zeroset::shard parse_shard(const std::string &text)
{
    const std::size_t slash = text.find('/');
    const auto part = whole(std::string_view(text).substr(0, slash));
    const auto of = slash == std::string::npos ? std::nullopt : whole(std::string_view(text).substr(slash + 1));
    if (!part || !of) {
        throw usage_error("--shard " + show_value(text) + ": expected I/N, such as 3/8", "shard");
    }
    if (*of == 0 || *part == 0 || *part > *of) {
        throw usage_error("--shard " + show_value(text) + ": the part I must be 1 .. N", "shard");
    }
    return zeroset::shard{*part, *of};
}

// Undoes option_name, and also drops a bracketed remark after the name: "--resume-from (size)"
// gives "resume_from". The min keeps remove_prefix within the view when there are only dashes.
std::string field_name(std::string_view option)
{
    option = option.substr(0, option.find(' '));
    option.remove_prefix(std::min(option.find_first_not_of('-'), option.size()));
    std::string field(option);
    std::replace(field.begin(), field.end(), '-', '_');
    return field;
}

// `option` is the name as shown to the user, possibly with the faulty piece in brackets; the field
// for the error is derived from it, so the two cannot disagree.
void refuse_mask(const std::string &text, const std::string &option)
{
    throw usage_error(option + " " + show_value(text) + ": expected a mask in decimal or 0x hexadecimal",
                      field_name(option));
}

// Builds the library's options from a request whose fields are already filled. The texts for
// memory, shard and resume point are parsed here, so errors in them surface at this call and not
// when the option was set. A resume point is applied last, to options that already hold the other
// settings.
zeroset::options make_options(const find_request &request)
{
    zeroset::options opts;
    // value_or makes an unknown name mean automatic. The option checks refuse such names earlier,
    // so this matters for a request built without them.
    opts.method = zeroset::engine_from_string(request.engine).value_or(zeroset::engine::automatic);
    opts.threads = request.threads;
    opts.memory_budget = request.memory.empty() ? 0 : parse_size(request.memory);
    opts.limit = request.limit;
    opts.ranking = request.fewest ? zeroset::order::fewest : zeroset::order::smallest;
    opts.max_size = request.max_rows;
    opts.count = request.count;
    // The library needs the limit too: a search by size starts no size that
    // it could not finish in the time left.
    opts.time_limit = request.time_limit.value_or(0);
    if (!request.shard.empty()) {
        opts.part = parse_shard(request.shard);
    }
    if (!request.resume_from.empty()) {
        const auto point = zeroset::parse_cursor(request.resume_from);
        if (const auto *fault = std::get_if<zeroset::cursor_fault>(&point)) {
            if (fault->why == zeroset::cursor_fault::reason::size_zero) {
                throw usage_error("--resume-from " + show_value(request.resume_from) + ": a size is 1 or more",
                                  "resume_from");
            }
            // The piece that is no number, and what it stands for.
            const std::string_view piece = fault->piece;
            // Picks the part of the text that is at fault, so "7:zz" is reported by "zz" and not
            // as a whole. If there is no colon, npos makes the first cut the whole text, and npos
            // + 1 is 0, which makes the second one the whole text as well.
            const std::size_t colon = request.resume_from.find(':');
            const std::string text = piece.empty()     ? request.resume_from
                                     : piece == "size" ? request.resume_from.substr(0, colon)
                                                       : request.resume_from.substr(colon + 1);
            const std::string option =
                piece.empty() ? std::string("--resume-from") : "--resume-from (" + std::string(piece) + ")";
            refuse_mask(text, option);
        }
        zeroset::resume_at(opts, std::get<zeroset::cursor>(point));
    }
    return opts;
}

// Needs all options set, as it compares them with each other. The first conflict found is thrown
// under the field to change. A max_rows of 0 stands for no bound and is accepted in either order.
void check_ranking(const find_request &request)
{
    if (request.max_rows != 0 && !request.fewest) {
        throw usage_error("--max-rows goes with --fewest: it bounds the number of values in that order", "max_rows");
    }
    if (request.engine == "ksum" && !request.fewest) {
        throw usage_error("--engine ksum searches by size: it gives the fewest order only; add --fewest", "engine");
    }
    if (!request.checkpoint.empty() && (request.fewest || request.count)) {
        throw usage_error(std::string(request.fewest ? "--fewest" : "--count") +
                              " does not go with --checkpoint: a checkpoint keeps ranges of masks settled in "
                              "numerical order, which neither the fewest order nor a count can stop and resume by",
                          request.fewest ? "fewest" : "count");
    }
}

// Returns the last extension with its dot, in lower case: "Ledger.CSV" gives ".csv" and "a.tar.gz"
// gives ".gz".
std::string extension(const std::string &path)
{
    const std::size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a directory, so "data.v2/ledger" has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return "";
    }
    std::string tail = path.substr(dot);
    for (char &c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail;
}

namespace {

// Reads in binary so that the bytes of a workbook arrive unchanged. The unique_ptr closes the file
// on every way out, including the throws.
std::string read_file(const std::string &path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        throw input_error(path + ": cannot read: " + std::strerror(errno));
    }
    std::string data;
    // Room for all of a regular file at once: growing by doubling would hold
    // the text twice over while it moves.
    struct stat status {};
    // The size is only a hint: pipes and devices report none worth using, and a file may grow
    // while it is read. The loop below therefore reads until the stream ends, whatever the size
    // said.
    if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        data.reserve(static_cast<std::size_t>(status.st_size));
    }
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        data.append(buffer.data(), got);
        // A short count means either the end or a failure, and only ferror tells them apart. A
        // file of exactly 65536 bytes takes a second read, which returns 0.
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                throw input_error(path + ": cannot read: " + std::strerror(errno));
            }
            return data;
        }
    }
}

// No value means the option was not given, leaving the caller to use the file's extension or the
// reader of the table to choose. A tab may be given as the word, as a backslash and a t, or as the
// character itself.
std::optional<char> parse_delimiter(const std::string &text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    if (text == "tab" || text == "\\t" || text == "\t") {
        return '\t';
    }
    // Quotes and line ends already have a meaning in CSV, so a field could not be told from its
    // surroundings if they separated fields too.
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
        throw usage_error("--delimiter " + show_value(text) + ": expected one character (not a quote), or tab",
                          "delimiter");
    }
    return text[0];
}

} // namespace

// The only difference between a file and standard input is how the bytes and the name are
// obtained; everything after that is read_input_text's, which can therefore be given text from
// elsewhere.
input read_input(const find_request &request, std::istream &in)
{
    const bool from_stdin = request.file == "-";
    std::string data;
    if (from_stdin) {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Checks bad and not fail, because reaching the end of the stream is the normal way out.
        if (in.bad()) {
            throw input_error("<stdin>: cannot read standard input");
        }
    } else {
        data = read_file(request.file);
    }
    return read_input_text(request, std::move(data), from_stdin ? "<stdin>" : request.file);
}

// Settles conflicts and the format before parsing, then brings plain lines and tables to the same
// rows, and lastly reads all amounts together with the target. `name` serves both for messages
// and, by its extension, for choosing the format.
input read_input_text(const find_request &request, std::string data, std::string name)
{
    // Taken before `name` is moved into the result below.
    const std::string ext = name == "<stdin>" ? "" : extension(name);
    if (request.decimal_comma && request.decimal_point) {
        throw usage_error("--decimal-comma and --decimal-point contradict each other; give one", "decimal_comma");
    }
    std::optional<char> delimiter = parse_delimiter(request.delimiter);
    // An explicit --delimiter wins over the extension, so a .tsv file with semicolons can still be
    // read.
    if (!delimiter && ext == ".tsv") {
        delimiter = '\t';
    }
    input result;
    result.name = std::move(name);
    result.data = std::move(data);
    // A workbook is known by its extension or by its content, so one on standard input or under
    // another name is found as well. The content is examined in result.data, since the argument
    // has been moved from.
    const bool workbook = workbook_extension(ext) || workbook_kind_of(result.data);
    if (request.sheet && !workbook) {
        throw usage_error("--sheet needs a workbook", "sheet");
    }
    if (request.stored_values && !workbook) {
        throw usage_error("--stored-values is for a workbook's numbers", "stored_values");
    }
    // The workbook comes first, so --csv does not turn one into text. Otherwise a delimiter or
    // --no-header is enough to make the input a table, because neither has a meaning for plain
    // lines.
    if (workbook) {
        result.format = input_format::spreadsheet;
    } else if (request.csv || ext == ".csv" || ext == ".tsv" || delimiter || request.no_header) {
        result.format = input_format::text_table;
    }
    // Plain lines have no columns to select. --column is reported first if both options are given.
    if (result.format == input_format::plain && (!request.column.empty() || !request.labels.empty())) {
        throw usage_error(std::string(request.column.empty() ? "--label" : "--column") +
                              " needs a ledger (--csv, a file name ending in .csv or .tsv, or a workbook)",
                          request.column.empty() ? "label" : "column");
    }
    // Asks about the option and not about `delimiter`, which a workbook stored under a .tsv name
    // has set without the user giving any.
    if (result.format == input_format::spreadsheet && !request.delimiter.empty()) {
        throw usage_error("--delimiter is for CSV; a workbook has cells", "delimiter");
    }
    value_column column{result.name, "", true};
    if (result.format == input_format::plain) {
        result.rows = read_plain_rows(result.data, result.name);
    } else {
        sheet book;
        if (result.format == input_format::spreadsheet) {
            book = read_workbook(result.data, result.name,
                                 workbook_options{request.sheet, !request.no_header, request.stored_values});
            result.sheet = book.name;
        } else {
            book.rows = read_csv_table(result.data, result.name, table_options{delimiter, !request.no_header});
        }
        table &t = book.rows;
        // Columns are resolved first, because settling the value cells and building the rows both
        // need to know which were chosen.
        const selection chosen = select_columns(t, result.name, csv_columns{request.column, request.labels});
        settle_value_cells(book, chosen.value, result.name, result.read);
        result.rows = table_rows(t, result.name, chosen);
        column = value_column{result.name, column_description(t, chosen.value), false};
        result.column = column_name(t, chosen.value);
        result.label_fields = chosen.labels;
        // The header is moved out only after the column's description and name have been taken
        // from the table; moved earlier, they would find it empty.
        result.header = std::move(t.header);
        result.width = t.width;
        result.delimiter = t.delimiter;
    }
    amount_options given;
    given.decimals = request.decimals;
    // With neither flag the mark stays unset. Both flags together were refused at the top, so one
    // test decides between them.
    if (request.decimal_comma || request.decimal_point) {
        given.mark = request.decimal_comma ? decimal_mark::comma : decimal_mark::point;
    }
    try {
        result.read.style = read_values(result.rows, column, request.target, given, result.target);
    } catch (const target_error &e) {
        // A bad target is the fault of an option and not of the input, so it is reported as a
        // usage error on its field. Other exceptions from the reading pass through unchanged.
        throw usage_error(e.what(), "target");
    }
    // Keeps the values in the order of the rows, so that a position in one is the same position in
    // the other; library_message relies on this to find a line.
    result.values.reserve(result.rows.size());
    for (const auto &r : result.rows) {
        result.values.push_back(r.value);
    }
    return result;
}

// Words a library error by where its cause lies. An error about one value gives the input's name
// and line, such as "ledger.csv:7: ...", because the index of a value is the index of its row.
// Errors of options or memory name the command, and the rest name the input.
std::string library_message(const zeroset::error &e, const std::vector<row> &rows, std::string_view name,
                            std::string_view command)
{
    // An index outside `rows` is not followed; such an error falls back to a message without a
    // line.
    if (e.value() && *e.value() < rows.size()) {
        return std::string(name) + ":" + std::to_string(rows[*e.value()].line) + ": " + e.reason();
    }
    switch (e.kind()) {
    case zeroset::error_kind::invalid_options:
    case zeroset::error_kind::out_of_memory:
        return std::string(command) + ": " + e.reason();
    case zeroset::error_kind::invalid_input:
    case zeroset::error_kind::no_plan:
        break;
    }
    return std::string(name) + ": " + e.reason();
}

// Fills a table in which d[i][j] is the cost of turning the first i characters of `a` into the
// first j of `b`, so the last cell is the answer. Time and memory grow with the product of the
// lengths, which suits option names.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Optimal string alignment: insertions, deletions, substitutions and
    // swaps of neighbours ("--targte") each cost one, as in git's guesses.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty text, every character costs one deletion, or one insertion in the other
    // direction.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Both indices must exceed 1 because the test looks two characters back. For
            // "--targte" and "--target" the final pair matches crosswise, so the cost is 1 where
            // two substitutions would make 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Returns the closest name that is near enough, or nothing. On a tie the name listed first stays,
// since only a strictly smaller distance replaces it.
std::optional<std::string> nearest_name(std::string_view given, const std::vector<std::string> &known)
{
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const auto &name : known) {
        const std::size_t distance = edit_distance(given, name);
        // Leading dashes do not count, as they would make short names look longer. With the test
        // below, "--csv" with three letters allows one slip, six letters allow two, and "-q"
        // allows none.
        const std::size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
        // Close enough to be a slip of the fingers, not another word.
        const bool close = distance <= 2 && 3 * distance <= letters;
        if (close && (!best || distance < best_distance)) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// CLI11 gives an option that takes no value an expected maximum of 0.
bool is_flag(const CLI::Option &opt)
{
    return opt.get_expected_max() == 0;
}

// The names are collected with their dashes, because nearest_name compares them with what was
// typed. Positional arguments have neither long nor short names, so they are not suggested.
std::string unknown_option(const CLI::App &app, std::string_view given)
{
    // "--targte=5" is cut to "--targte": the value would otherwise add to the distance and hide
    // the match.
    given = given.substr(0, given.find('='));
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        for (const auto &name : opt->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const auto &name : opt->get_snames()) {
            names.push_back("-" + name);
        }
    }
    std::string message = "unknown option " + quote_value(given);
    if (const auto near = nearest_name(given, names)) {
        message += "; did you mean " + *near + "?";
    }
    return message;
}

// The option that a CLI11 message is about: the one whose name stands in it
// as a word of its own.
const CLI::Option *option_in(const CLI::App &app, std::string_view message)
{
    // The dash counts as part of a name, so "--checkpoint" is not found inside
    // "--checkpoint-every".
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    };
    for (const CLI::Option *opt : app.get_options()) {
        const std::string name = opt->get_name();
        // Goes on after a match that is only part of a longer word, as the same name may still
        // stand alone later in the message.
        for (std::size_t at = message.find(name); at != std::string_view::npos; at = message.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if ((at == 0 || !name_char(message[at - 1])) && (end == message.size() || !name_char(message[end]))) {
                return opt;
            }
        }
    }
    return nullptr;
}

// What went wrong in the arguments, in the command's words; the state of
// `app` after the failed parse tells which option it was.
std::string parse_failure(const CLI::App &app, const CLI::ParseError &e)
{
    const std::vector<std::string> extra = app.remaining();
    // A mistyped option first: its value is then left over as a stray argument.
    for (const auto &arg : extra) {
        // A lone "-" is standard input and no option, hence the length test.
        if (arg.size() > 1 && arg[0] == '-') {
            return unknown_option(app, arg);
        }
    }
    if (!extra.empty()) {
        for (const CLI::Option *opt : app.get_options()) {
            // With one file allowed and already taken, the message can say which argument holds
            // its place, as in "a.txt b.txt".
            if (opt->get_positional() && opt->get_expected_max() == 1 && opt->count() == 1) {
                return "unexpected argument " + quote_value(extra.front()) + ": " + opt->get_option_text() +
                       " is given already, as " + quote_value(opt->results().front());
            }
        }
        return "unexpected argument " + quote_value(extra.front());
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr) {
        // CLI11's error does not hand over the option, so the first required one without a value
        // is looked up. Its description is joined after a colon, which is why the first letter is
        // lowered.
        for (const CLI::Option *opt : app.get_options()) {
            if (opt->get_required() && opt->count() == 0) {
                std::string what = opt->get_description();
                if (!what.empty()) {
                    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
                }
                return "missing " + opt->get_option_text() + ": " + what;
            }
        }
    }
    // Tested before the search by name below, which would replace the check's precise reason with
    // a general remark about a missing value.
    if (dynamic_cast<const CLI::ValidationError *>(&e) != nullptr) {
        return e.what(); // "--option: " and the command's own check
    }
    if (const CLI::Option *opt = option_in(app, e.what())) {
        const std::string name = opt->get_name();
        // Flags go first, since the advice about giving a value would be wrong for them. A count
        // above 1 then tells a repeated option from one left without its value.
        if (is_flag(*opt)) {
            return name + " is a flag: it takes no value";
        }
        if (opt->count() > 1) {
            return name + " is given " + std::to_string(opt->count()) + " times; give it once";
        }
        return name + " needs a value (" + opt->get_option_text() + ")";
    }
    // Nothing the options above can cause; CLI11's own words are still better than none.
    return e.what();
}

} // namespace

// No value means the arguments are parsed and the command may go on; a number is the exit status
// to end with. The request bound to `app` may be partly filled after a failure, so it should not
// be used then.
std::optional<int> parse_arguments(CLI::App &app, const std::vector<std::string> &args, const environment &env)
{
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // CLI11 also throws for --help, with exit code 0. That is no failure, so its text is
        // printed by CLI11 itself through the given streams.
        if (e.get_exit_code() == 0) {
            return app.exit(e, env.out, env.err);
        }
        env.err << one_line(app.get_name() + ": " + parse_failure(app, e) + " (see " + app.get_name() + " --help)")
                << "\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace zeroset::cli
