// The checks of the `find` options, the same for the command line and for
// the faces that set them by field (the server's JSON).
#include "option_checks.h"
#include "amount.h"
#include "cli.h"
#include "text.h"
#include "tolerance.h"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace zeroset::cli {

namespace {

// Turns the text of `find` options into typed fields of a find_request, and a filled request into
// the library's options. set_option picks the field by name; the refuse_ functions return a reason
// as text, and whole_of and seconds_checked turn that reason into a usage_error that carries the
// field. Texts with a grammar of their own, such as the memory budget, the shard and the resume
// point, are stored as given and parsed only when make_options runs. check_ranking looks at
// options in combination, so it needs the request complete.
std::optional<std::uint64_t> whole(std::string_view text, int base = 10)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The whole text must be one number: "1e3" gives 1000, while "5s" is refused because reading stops
// before the end. Infinity parses but fails the upper bound, and a number too large for a double
// comes back as an error code.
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

} // namespace

whole_rule decimals_rule()
{
    // The bound and the wording both come from max_decimals, so the message cannot drift from what
    // is accepted.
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
    // Only the fit in a size_t is tested by this rule; the max_limit in the wording is not
    // compared here.
    return {std::numeric_limits<std::size_t>::max(),
            "a number of subsets from 1 to " + std::to_string(zeroset::max_limit)};
}

whole_rule max_rows_rule()
{
    return {std::numeric_limits<std::size_t>::max(), "a number of values from 1 on"};
}

whole_rule header_row_rule()
{
    return {std::numeric_limits<std::size_t>::max(), "a line number from 1 on"};
}

// Changes `text` only on success, so a refusal quotes what the user wrote. "010" becomes "10" and
// is accepted as ten; "-1", "+1", " 1" and a number beyond 64 bits are all refused, because whole
// reads digits only and must reach the end of the text.
std::string refuse_whole(std::string &text, const whole_rule &rule)
{
    const auto value = whole(text);
    if (!value || *value > rule.most) {
        return "expected " + rule.expected + ", not " + quote_value(text);
    }
    // Writing the digits back matters to whoever converts the text next: a leading zero would
    // otherwise be open to being read as octal.
    text = std::to_string(*value);
    return {};
}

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
        return "expected auto, mitm, dp, ksum, quarters or lattice, not " + quote_value(text);
    }
    return {};
}

namespace {

// The option's name on the command line, as CLI11 names it in a message.
std::string option_name(std::string_view field)
{
    // "max_rows" becomes "--max-rows"; field_name goes the other way.
    std::string name = "--" + std::string(field);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

} // namespace

// `why` is appended directly after the closing bracket, so a caller that gives one must begin it
// with its own space or punctuation.
void refuse_without_ledger(std::string_view field, std::string_view why)
{
    throw usage_error(option_name(field) +
                          " needs a ledger (--csv, a file name ending in .csv or .tsv, or a workbook)" +
                          std::string(why),
                      std::string(field));
}

namespace {

// `rule.most` must fit T, since the cast at the end checks nothing: the int options rely on a rule
// whose bound is within an int.
template <typename T> T whole_of(std::string &text, std::string_view field, const whole_rule &rule)
{
    if (const std::string why = refuse_whole(text, rule); !why.empty()) {
        throw usage_error(option_name(field) + ": " + why, std::string(field));
    }
    // Reading again cannot fail: refuse_whole has just accepted the text and rewritten it as plain
    // digits.
    return static_cast<T>(*whole(text));
}

double seconds_checked(const std::string &text, std::string_view field)
{
    if (const std::string why = refuse_seconds(text); !why.empty()) {
        throw usage_error(option_name(field) + ": " + why, std::string(field));
    }
    return *seconds_of(text);
}

} // namespace

// Takes ownership of `text` and changes one field per call. A refused value throws before its
// field is assigned, so the request keeps what it had. Repeating a field replaces the earlier
// value, except for "label" and "where", which add to their lists.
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
    } else if (is("header_row")) {
        request.header_row = whole_of<std::size_t>(text, field, header_row_rule());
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
        // The text is kept as one entry; a comma in it is not split here.
        request.labels.push_back(std::move(text));
    } else if (is("where")) {
        request.where.push_back(std::move(text));
    } else if (is("within")) {
        request.within =
            whole_of<std::size_t>(text, field, {std::numeric_limits<std::size_t>::max(), "a whole number of days"});
    } else if (is("sheet")) {
        request.sheet = std::move(text);
    } else if (is("keep_totals") || is("strict") || is("stored_values")) {
        // The flags a face with fields of its own sets to true.
        (is("strict") ? request.strict : is("keep_totals") ? request.keep_totals : request.stored_values) = true;
    } else {
        // The options whose text is taken as it stands, and checked where it is used.
        using text_field = std::pair<std::string_view, std::string find_request::*>;
        // The array's size must equal the number of entries. A larger one would compile and leave
        // trailing slots with an empty name and a null member pointer.
        static constexpr std::array<text_field, 25> texts{{
            {"file", &find_request::file},
            {"currency", &find_request::currency},
            {"currency_column", &find_request::currency_column},
            {"debit", &find_request::debit},
            {"credit", &find_request::credit},
            {"sign_column", &find_request::sign_column},
            {"column", &find_request::column},
            {"target", &find_request::target},
            {"tolerance", &find_request::tolerance},
            {"over", &find_request::over},
            {"under", &find_request::under},
            {"delimiter", &find_request::delimiter},
            {"encoding", &find_request::encoding},
            {"mark", &find_request::mark},
            {"memory", &find_request::memory},
            {"resume_from", &find_request::resume_from},
            {"shard", &find_request::shard},
            {"record", &find_request::record},
            {"checkpoint", &find_request::checkpoint},
            {"group_by", &find_request::group_by},
            {"date_column", &find_request::date_column},
            {"from", &find_request::from},
            {"to", &find_request::to},
            {"of", &find_request::of},
            {"date_order", &find_request::date_order},
        }};
        const auto *known =
            std::find_if(texts.begin(), texts.end(), [field](const text_field &t) { return t.first == field; });
        // An unknown field is the calling code's mistake and not the user's, hence logic_error
        // where bad values give usage_error.
        if (known == texts.end()) {
            throw std::logic_error("set_option: find has no option " + std::string(field));
        }
        request.*(known->second) = std::move(text);
    }
}

// Reads a number, an optional fraction and an optional unit, in integers throughout so that no
// rounding of a double enters. "1.5G" gives 1073741824 + 536870912 = 1610612736 bytes. Every
// refusal is a usage_error on the field "memory".
std::size_t parse_size(const std::string &text)
{
    const std::string bad = "--memory " + show_value(text) + ": ";
    // Without a unit find_first_not_of returns npos, which min turns into the length of the text,
    // so that the substr for the unit below yields an empty string and does not throw.
    const std::size_t digits_end = std::min(text.find_first_not_of("0123456789."), text.size());
    const std::string_view number(text.data(), digits_end);
    const std::size_t point = number.find('.');
    const auto units = whole(number.substr(0, point));
    const std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
    // Up to 18 digits after the point: 10^18 still fits the arithmetic below.
    const auto parts = fraction.empty() ? std::optional<std::uint64_t>(0) : whole(fraction);
    // Digits are needed on both sides of a point: ".5G" fails through `units`, "1.G" through the
    // empty fraction. "1.2.3" fails because the fraction "2.3" is not all digits.
    if (!units || !parts || (point != std::string_view::npos && fraction.empty()) || fraction.size() > 18) {
        throw usage_error(bad + "expected a size such as 4G, 1.5G, 512M or 1048576", "memory");
    }
    std::string unit = text.substr(digits_end);
    for (char &c : unit) {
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
    // Even "1.0" is refused without a unit, as the test is for a written fraction and not for its
    // value.
    if (shift == 0 && !fraction.empty()) {
        throw usage_error(bad + "a number of bytes is whole; a fraction needs a unit, as in 1.5G", "memory");
    }
    // Compares before shifting, because a shift that pushed bits out of the size_t would silently
    // give a small budget.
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
    // Long division in base 2. `remainder` stays below `scale`, at most 10^18, so doubling it
    // cannot overflow 64 bits. For "0.3K" it runs ten steps from 3 with scale 10 and ends with
    // 307, the whole part of 307.2.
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
    // Catches "0" and also fractions that round down to nothing, such as "0.0001K". A zero must
    // not get through, since make_options uses 0 for a budget that was not given.
    if (whole_bytes + part_bytes == 0) {
        throw usage_error(bad + "the budget must be more than 0 bytes", "memory");
    }
    return whole_bytes + part_bytes;
}

// Accepts exactly two whole numbers around one slash: "3" has no second number, and in "1/2/3" the
// rest "2/3" is not a number.
zeroset::shard parse_shard(const std::string &text)
{
    const std::size_t slash = text.find('/');
    const auto part = whole(std::string_view(text).substr(0, slash));
    const auto of = slash == std::string::npos ? std::nullopt : whole(std::string_view(text).substr(slash + 1));
    if (!part || !of) {
        throw usage_error("--shard " + show_value(text) + ": expected I/N, such as 3/8", "shard");
    }
    // Parts count from 1, so "4/4" is the last part of four, while "0/4" and "5/4" are refused.
    if (*of == 0 || *part == 0 || *part > *of) {
        throw usage_error("--shard " + show_value(text) + ": the part I must be 1 .. N", "shard");
    }
    return zeroset::shard{*part, *of};
}

// Cuts at the first space before stripping dashes, so that "--resume-from (size)" still gives
// "resume_from". A text of dashes alone gives an empty name, not an exception.
std::string field_name(std::string_view option)
{
    option = option.substr(0, option.find(' '));
    option.remove_prefix(std::min(option.find_first_not_of('-'), option.size()));
    std::string field(option);
    std::replace(field.begin(), field.end(), '-', '_');
    return field;
}

void refuse_mask(const std::string &text, const std::string &option)
{
    throw usage_error(option + " " + show_value(text) + ": expected a mask in decimal or 0x hexadecimal",
                      field_name(option));
}

// Pure translation except for the memory, shard and resume texts, which are parsed here and can
// throw usage_error. An empty text means the option was not given.
zeroset::options make_options(const find_request &request)
{
    zeroset::options opts;
    // An engine name the library does not know falls back to automatic without an error, so a
    // request filled by other means than the checked options needs refuse_engine first.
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
            // The fault names the piece that failed, and the text shown is cut down to it: for
            // "5x:3" with the piece "size" the message shows "5x". Without a colon both cuts give
            // the whole text, since npos + 1 wraps to 0.
            const std::size_t colon = request.resume_from.find(':');
            const std::string text = piece.empty()     ? request.resume_from
                                     : piece == "size" ? request.resume_from.substr(0, colon)
                                                       : request.resume_from.substr(colon + 1);
            const std::string option =
                piece.empty() ? std::string("--resume-from") : "--resume-from (" + std::string(piece) + ")";
            refuse_mask(text, option);
        }
        // Reached only with a cursor in the variant, because both branches for a fault end in a
        // throw.
        zeroset::resume_at(opts, std::get<zeroset::cursor>(point));
    }
    return opts;
}

// Maps a member name of the library's options to the request field behind it, so that a complaint
// about "max_size" can be shown as one about "max_rows". Several resume members lead to the one
// field "resume_from"; an unknown name gives an empty string.
std::string request_field(std::string_view option)
{
    // The inverse of make_options, member by member.
    using field = std::pair<std::string_view, std::string_view>;
    static constexpr std::array<field, 13> fields{{
        {"method", "engine"},
        {"threads", "threads"},
        {"memory_budget", "memory"},
        {"limit", "limit"},
        {"ranking", "fewest"},
        {"max_size", "max_rows"},
        {"count", "count"},
        {"time_limit", "time_limit"},
        {"part", "shard"},
        {"resume_from", "resume_from"},
        {"resume_at", "resume_from"},
        {"resume_residue", "resume_from"},
        {"tolerance", "tolerance"},
    }};
    const auto *known =
        std::find_if(fields.begin(), fields.end(), [option](const field &f) { return f.first == option; });
    return known == fields.end() ? std::string() : std::string(known->second);
}

// Checks options against each other, stopping at the first conflict. A max_rows of 0 counts as not
// given. When both --fewest and --count meet a checkpoint, the message and the field name
// --fewest.
void check_ranking(const find_request &request)
{
    if (request.max_rows != 0 && !request.fewest) {
        throw usage_error("--max-rows goes with --fewest: it bounds the number of values in that order", "max_rows");
    }
    if (request.engine == "ksum" && !request.fewest) {
        throw usage_error("--engine ksum searches by size: it gives the fewest order only; add --fewest", "engine");
    }
    check_tolerance(request);
    if (!request.checkpoint.empty() && (request.fewest || request.count)) {
        throw usage_error(std::string(request.fewest ? "--fewest" : "--count") +
                              " does not go with --checkpoint: a checkpoint keeps ranges of masks settled in "
                              "numerical order, which neither the fewest order nor a count can stop and resume by",
                          request.fewest ? "fewest" : "count");
    }
}

} // namespace zeroset::cli
