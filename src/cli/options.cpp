// The `find` options and the input they name; nothing here searches.
#include "amount.h"
#include "cli.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#ifndef ZEROSET_VERSION
#error "ZEROSET_VERSION must be defined by the build"
#endif

namespace zeroset::cli {

std::string version_line()
{
    return std::string("zeroset ") + ZEROSET_VERSION;
}

// CLI11 keeps references to the fields of `request` and writes them during the parse, so `request`
// must live until then. An option that is not given leaves its field at the default. Size, shard,
// mask and target are stored as text with no check here, so a wrong one passes the parse and is
// refused only by parse_size, parse_shard, parse_mask or read_target.
void add_find_options(CLI::App &app, find_request &request)
{
    app.add_option("file", request.file, "The values: one per line, or CSV with --csv; - for standard input")
        ->option_text("FILE|-");
    app.add_option("--target", request.target, "The sum wanted, written like the values (default 0)")
        ->option_text("AMOUNT");
    app.add_flag("--csv", request.csv, "Read CSV (also chosen by a .csv file name): a header row, then rows");
    app.add_option("--column", request.column, "CSV: the column of the values, by header name or 1-based number")
        ->option_text("NAME|NUMBER");
    app.add_option("--label", request.label, "CSV: a column shown beside each chosen value")
        ->option_text("NAME|NUMBER");
    app.add_option("--decimals", request.decimals,
                   "Amounts have up to D digits after the point, scaled exactly to whole units")
        ->option_text("D")
        ->check(CLI::Range(0, max_decimals));
    app.add_option("--engine", request.engine, "auto, mitm (meet in the middle, n <= 64) or dp (bounded values)")
        ->option_text("ENGINE")
        ->check(CLI::IsMember({"auto", "mitm", "dp"}));
    app.add_option("--threads", request.threads, "Worker threads (default: every hardware thread)")
        ->option_text("N")
        ->check(CLI::Range(0, 1 << 16));
    app.add_option("--memory", request.memory, "Budget for the search tables, e.g. 4G, 512M (default: half of RAM)")
        ->option_text("SIZE");
    // The range is 1 to 2^20 = 1048576, so a limit of 0 already fails the parse.
    app.add_option("--limit", request.limit, "Report the K smallest subsets, in order")
        ->option_text("K")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U));
    app.add_option("--time-limit", request.time_limit, "Stop after this long; status 3, with what was proven")
        ->option_text("SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_flag("--json", request.json, "Print one JSON object (shape in docs/distributed.md)");
    app.add_flag("-q,--quiet", request.quiet, "Print nothing on standard output; the exit status tells");
    app.add_flag("--plan", request.plan, "Show the engine, split, memory and estimated time; search nothing");
    app.add_option("--resume-from", request.resume_from,
                   "Search only from this mask on: the point a stopped run reported")
        ->option_text("MASK");
    app.add_option("--shard", request.shard, "Search only part I of N of the space and write a record for merge")
        ->option_text("I/N");
    app.add_option("--record", request.record,
                   "With --shard: where the record goes (default zeroset-shard-I-of-N.json)")
        ->option_text("FILE");
    app.add_option("--checkpoint", request.checkpoint,
                   "Keep the proven part of the search in FILE, rewritten as it goes; rerun to continue from it")
        ->option_text("FILE");
    app.add_option("--checkpoint-every", request.checkpoint_every, "Seconds between rewrites of the checkpoint")
        ->option_text("SECONDS")
        ->check(CLI::PositiveNumber);
}

// Reads a whole number, then a unit in either letter case, and shifts: "512M" gives 512 and a
// shift of 20, so 536870912 bytes. Fractions are not taken: in "1.5G" the number ends at the point
// and ".5G" is refused as a unit.
std::size_t parse_size(const std::string &text)
{
    std::uint64_t number = 0;
    const char *end = text.data() + text.size();
    const auto [rest, ec] = std::from_chars(text.data(), end, number);
    const std::string bad = "--memory " + text + ": ";
    // from_chars skips no blanks and takes no sign for an unsigned number, so " 4G" and "-4G"
    // leave `rest` at the start. On overflow it moves `rest` past the digits, which is why the
    // error code is tested too.
    if (rest == text.data() || ec == std::errc::result_out_of_range) {
        throw usage_error(bad + "expected a size such as 4G, 512M or 1048576");
    }
    // Only this copy is put in upper case; the message below quotes the unit as it was typed.
    std::string unit(rest, end);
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
        throw usage_error(bad + "unknown unit \"" + std::string(rest, end) + "\" (K, M, G or T: powers of 1024)");
    }
    if (number == 0) {
        throw usage_error(bad + "the budget must be more than 0");
    }
    // Tested before the shift, because bits shifted out of an unsigned number vanish silently.
    // With a 64-bit size_t and G the bound is 2^34 - 1: 17179869183G passes and 17179869184G is
    // refused.
    if (number > (std::numeric_limits<std::size_t>::max() >> shift)) {
        throw usage_error(bad + "too large");
    }
    return static_cast<std::size_t>(number) << shift;
}

namespace {

// Gives the number only when it takes up the whole text: nullopt for empty text, a sign, a blank,
// anything after the digits, or a value beyond 64 bits. A 0x prefix is not read even in base 16,
// so the caller strips it.
std::optional<std::uint64_t> whole(std::string_view text, int base = 10)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

zeroset::shard parse_shard(const std::string &text)
{
    const std::size_t slash = text.find('/');
    // Without a slash substr takes the whole text, so "3" still gives a part; `of` is then nullopt
    // and the text is refused. In "3/8/2" the second piece is "8/2", which `whole` refuses.
    const auto part = whole(std::string_view(text).substr(0, slash));
    const auto of = slash == std::string::npos ? std::nullopt : whole(std::string_view(text).substr(slash + 1));
    if (!part || !of) {
        throw usage_error("--shard " + text + ": expected I/N, such as 3/8");
    }
    // Parts count from 1: 1/8 and 8/8 pass, 0/8 and 9/8 do not.
    if (*of == 0 || *part == 0 || *part > *of) {
        throw usage_error("--shard " + text + ": the part I must be 1 .. N");
    }
    return zeroset::shard{*part, *of};
}

std::uint64_t parse_mask(const std::string &text, const char *option)
{
    // The prefix counts only when something follows it: "0x1F" is read as 31, while a bare "0x"
    // goes to the decimal branch and is refused at the x.
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto value = hexadecimal ? whole(std::string_view(text).substr(2), 16) : whole(text);
    if (!value) {
        throw usage_error(std::string(option) + " " + text + ": expected a mask in decimal or 0x hexadecimal");
    }
    return *value;
}

namespace {

std::string read_file(const std::string &path)
{
    // The pointer closes the file on return and on a throw alike, and does not call fclose when
    // the open failed. Binary mode keeps the bytes, CRLF included, as they stand in the file.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        throw input_error(path + ": cannot read: " + std::strerror(errno));
    }
    std::string data;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        data.append(buffer.data(), got);
        // fread gives less than asked only at the end or on an error, and ferror tells which. A
        // file of exactly 65536 bytes fills the buffer once and ends on a second read of 0 bytes.
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                throw input_error(path + ": cannot read: " + std::strerror(errno));
            }
            return data;
        }
    }
}

bool ends_with_csv(const std::string &path)
{
    // Keeps size() - 4 below from wrapping around for shorter names.
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail == ".csv";
}

} // namespace

input read_input(const find_request &request, std::istream &in)
{
    const bool from_stdin = request.file == "-";
    // Standard input has no file name to judge by, so it is CSV only with --csv.
    const bool csv = request.csv || (!from_stdin && ends_with_csv(request.file));
    // Plain text has no columns to choose, so the request is refused before any input is read
    // rather than the option ignored. With both options given, the message names --column.
    if (!csv && (!request.column.empty() || request.label)) {
        throw usage_error(std::string(request.column.empty() ? "--label" : "--column") +
                          " needs CSV input (--csv, or a file name ending in .csv)");
    }
    input result;
    result.name = from_stdin ? "<stdin>" : request.file;
    std::string data;
    if (from_stdin) {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw input_error("<stdin>: cannot read standard input");
        }
    } else {
        data = read_file(request.file);
    }
    if (csv) {
        result.rows = read_csv(data, result.name, csv_columns{request.column, request.label}, request.decimals);
    } else {
        result.rows = read_plain(data, result.name, request.decimals);
    }
    // `values` runs parallel to `rows`: values[i] is rows[i].value, so an index into one serves
    // for the other.
    result.values.reserve(result.rows.size());
    for (const auto &r : result.rows) {
        result.values.push_back(r.value);
    }
    return result;
}

// Parsed with the same `decimals` as the rows, so that target and values are in the same unit. A
// bad amount becomes a usage_error because it came from an option, not from the input.
std::int64_t read_target(const find_request &request)
{
    try {
        return parse_amount(request.target, request.decimals);
    } catch (const amount_error &e) {
        throw usage_error(std::string("--target: ") + e.what());
    }
}

std::optional<int> parse_arguments(CLI::App &app, const std::vector<std::string> &args, const environment &env)
{
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // CLI11 throws for --help and --version as well, with exit code 0, and app.exit prints
        // their text. Real errors get one line and status 2, whatever code CLI11 has for them.
        if (e.get_exit_code() == 0) {
            return app.exit(e, env.out, env.err);
        }
        env.err << app.get_name() << ": " << one_line(e.what()) << " (see " << app.get_name() << " --help)\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace zeroset::cli
