// The `find` options on the command line: their definition for CLI11, and
// what a failed parse says, in the command's words.
#include "cli.h"
#include "narrow.h"
#include "option_checks.h"
#include "output.h"
#include "text.h"

#include <zeroset/zeroset.hpp>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef ZEROSET_VERSION
#error "ZEROSET_VERSION must be defined by the build"
#endif

namespace zeroset::cli {

std::string version_line()
{
    return std::string("zeroset ") + ZEROSET_VERSION;
}

namespace {

// CLI11 takes an empty string from a validator as accepted and other text as the reason for
// refusal. The rule is copied into the lambda, since the option keeps the validator after this
// reference parameter is gone. Its users attach it with transform(), not check(), so that a change
// refuse_whole makes to the text reaches the conversion to a number.
CLI::Validator whole_number(const whole_rule &rule)
{
    return {[rule](std::string &text) { return refuse_whole(text, rule); }, ""};
}

// Attached with check(), which tests a copy of the text: what is converted afterwards is what was
// typed.
CLI::Validator seconds()
{
    return {[](std::string &text) { return refuse_seconds(text); }, ""};
}

CLI::Validator input_format_name()
{
    // The match is exact: "dat" gives the empty string, which accepts, and "DAT" is refused.
    // Without --format the validator does not run, and the field stays empty.
    return {[](const std::string &text) {
                return text == "dat" ? std::string() : "expected dat (a 0-1 system A x = b), not " + quote_value(text);
            },
            ""};
}

CLI::Validator engine_name()
{
    return {[](std::string &text) { return refuse_engine(text); }, ""};
}

} // namespace

// Stores the three amounts as text without a check, because how to read them depends on the
// values, which are not read yet. The strings are written during the parse and must live until
// then.
void add_tolerance_options(CLI::App &app, std::string &tolerance, std::string &over, std::string &under)
{
    app.add_option("--tolerance", tolerance,
                   "Also sums up to AMOUNT above or below the target (fees, discounts, rounding), nearest first; "
                   "written like the target")
        ->option_text("AMOUNT");
    app.add_option("--over", over,
                   "Also sums up to AMOUNT above the target (a payment short by a fee: the rows add up to more); "
                   "with --under, a band of two sides")
        ->option_text("AMOUNT");
    app.add_option("--under", under, "Also sums up to AMOUNT below the target (a payment that paid more than the rows)")
        ->option_text("AMOUNT");
}

// The bindings and lambdas hold `request` by reference, so it must outlive the parse. Each option
// is checked by itself here: --max-rows without --fewest passes the parse, and whether the ranking
// options go together is for check_ranking to say.
void add_find_options(CLI::App &app, find_request &request)
{
    app.add_option("file", request.file,
                   "The values: one per line, or a ledger (CSV, TSV, or an xlsx, ods or xls workbook) by its name or "
                   "--csv; - for standard input")
        ->option_text("FILE|-");
    // Given again, --target and --column add components: each is kept as the
    // first one plus the rest, so that one of each reads as it always has.
    app.add_option_function<std::vector<std::string>>(
           "--target",
           [&request](const std::vector<std::string> &given) {
               // CLI11 collects the occurrences and calls this only when the option was given, so
               // front() exists. "--target 100 --target 19" sets target to "100" and more_targets
               // to {"19"}; a comma list such as "100.00,19.00" stays one text here.
               request.target = given.front();
               request.more_targets.assign(given.begin() + 1, given.end());
           },
           "The sum wanted, written like the values, in the same style (default 0); with several amount columns, "
           "one for each, as a comma list or by giving it again")
        ->option_text("AMOUNT")
        ->allow_extra_args(false);
    add_tolerance_options(app, request.tolerance, request.over, request.under);
    app.add_flag("--csv", request.csv, "Read CSV (also chosen by a .csv or .tsv file name): a header row, then rows");
    app.add_option_function<std::vector<std::string>>(
           "--column",
           [&request](const std::vector<std::string> &given) {
               // Split as --target is. allow_extra_args(false) matters to both: an option that
               // fills a vector otherwise takes the words after its value too, and in "--column
               // Net bank.csv" the file name would become a second column.
               request.column = given.front();
               request.more_columns.assign(given.begin() + 1, given.end());
           },
           "The column of the values, by header name or 1-based number; given again, a further amount column that "
           "the rows must add up in too (net and VAT)")
        ->option_text("NAME|NUMBER")
        ->allow_extra_args(false);
    app.add_option("--format", request.format,
                   "dat: a 0-1 system A x = b (a line \"m n\", then m lines of n coefficients and the right-hand "
                   "side), its right-hand sides the targets (default: the file's name and content tell)")
        ->option_text("dat")
        ->check(input_format_name());
    // Without the option the field stays nullopt, which is not the same as 0: 0 asks for whole
    // units, nullopt for as many digits as the values show.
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
    app.add_option("--header-row", request.header_row,
                   "The line (xlsx: the row) of the header, below title lines (default: the first row as wide as the "
                   "table whose fields are names)")
        ->option_text("N")
        ->transform(whole_number(header_row_rule()));
    app.add_option("--encoding", request.encoding,
                   "The text's encoding, such as utf-8, utf-16, windows-1252 or latin1 (default: a byte order mark or "
                   "the text shows which)")
        ->option_text("NAME");
    app.add_option("--sheet", request.sheet, "A workbook's sheet to read (default: the first)")->option_text("NAME");
    app.add_flag("--stored-values", request.stored_values,
                 "A workbook's numbers as they store them (to 15 digits), not as their number format shows them");
    // CLI11 lists options in the order they were added, so the place of this call decides where
    // the narrowing options stand in the help.
    add_narrowing_options(app, request);
    app.add_flag("--show-rows", request.show_rows, "Print each chosen row whole, as it stands in the input");
    app.add_option("--currency", request.currency,
                   "Read only the rows in this currency (the others are left out and counted); a column that mixes "
                   "currencies is refused without it")
        ->option_text("CODE|SYMBOL");
    app.add_option("--currency-column", request.currency_column,
                   "The column that gives each row's currency (EUR, USD, ...), for --currency and the check that a "
                   "column is of one")
        ->option_text("NAME|NUMBER");
    app.add_flag("--keep-totals", request.keep_totals,
                 "Read a total line (the sum of the rows above it, or of all the others) as a row, not leave it out");
    app.add_flag("--strict", request.strict, "Refuse a row with no amount, rather than leave it out and say so");
    app.add_option("--debit", request.debit, "With --credit: each row's amount is this column minus that one")
        ->option_text("NAME|NUMBER");
    app.add_option("--credit", request.credit, "With --debit: the column of credits, taken from the debits")
        ->option_text("NAME|NUMBER");
    app.add_option("--sign-column", request.sign_column,
                   "The column of debit and credit markers (S/H, Soll/Haben, D/C, DR/CR): credits read as minus")
        ->option_text("NAME|NUMBER");
    app.add_option("--mark", request.mark,
                   "Write the ledger to FILE with a column zeroset_match flagging the rows of each subset (1, 2, ...); "
                   "an .xlsx workbook for a workbook ledger")
        ->option_text("FILE");
    // The engine names are typed out in this text but checked by refuse_engine, so a new engine
    // needs a change in both places. The bound on values comes from the library's constant, and
    // the help follows it by itself.
    app.add_option("--engine", request.engine,
                   "auto, mitm (meet in the middle, n <= 64), dp (bounded values), ksum (by size, with --fewest) or "
                   "quarters (many values of any size, up to " +
                       std::to_string(zeroset::max_quarters_values) +
                       ": the meet in the middle's work in far less memory; its shards are parts of its residues) or "
                       "lattice (a system of several components, A x = b, by basis reduction; whole searches only)")
        ->option_text("ENGINE")
        ->check(engine_name());
    // The maximum shown here is only help text; threads_rule does the refusing. The same holds for
    // --limit and limit_rule.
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

// d[i][j] is the cost of turning the first i letters of `a` into the first j of `b`, filled row by
// row so that the cells it reads are ready; the last cell is the answer. "--targte" against
// "--target" costs 1 through the swap, where two substitutions would cost 2.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // Optimal string alignment: insertions, deletions, substitutions and
    // swaps of neighbours ("--targte") each cost one, as in git's guesses.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty text only deletions (first column) or insertions (first row) remain, so the
    // cost is the length. If `a` or `b` is empty, the main loops do nothing and this is the
    // result.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three ways to end here: drop a's letter, add b's letter, or keep or change the
            // pair. Letter indices are one behind the table's, since row and column 0 stand for
            // the empty prefix.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two letters are swapped, so the cost is that of the texts before them plus
            // 1. i > 1 and j > 1 must be tested first: they keep the indices i - 2 and j - 2 from
            // wrapping below 0.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> nearest_name(std::string_view given, const std::vector<std::string> &known)
{
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const auto &name : known) {
        const std::size_t distance = edit_distance(given, name);
        // Leading dashes do not count, or short names would seem longer than they are. For a name
        // that is empty or all dashes find_first_not_of gives npos, which min turns into 0
        // letters.
        const std::size_t letters = name.size() - std::min(name.find_first_not_of('-'), name.size());
        // Close enough to be a slip of the fingers, not another word.
        const bool close = distance <= 2 && 3 * distance <= letters;
        // `close` forgives one slip for every three letters and two at most: "--csv" has 3 letters
        // and forgives one, "--target" has 6 and forgives two, "-q" has 1 and forgives none. At
        // equal distance the strict < keeps the name that comes first in `known`.
        if (close && (!best || distance < best_distance)) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// CLI11 gives a flag an expected count of 0 values, which sets it apart from an option that takes
// one.
bool is_flag(const CLI::Option &opt)
{
    return opt.get_expected_max() == 0;
}

std::string unknown_option(const CLI::App &app, std::string_view given)
{
    // "--targte=5" is cut to "--targte", so that the value does not add to the distance. Without a
    // '=' find gives npos and the text stays whole.
    given = given.substr(0, given.find('='));
    std::vector<std::string> names;
    for (const CLI::Option *opt : app.get_options()) {
        // CLI11 holds names without their dashes. They are put back so that the names compare with
        // what was typed and can be shown in the suggestion as they are.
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
    // '-' and '_' belong to a name, so that "--checkpoint" is not found inside
    // "--checkpoint-every". The cast is needed because isalnum is undefined for negative values,
    // which bytes above 127 become where char is signed.
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    };
    for (const CLI::Option *opt : app.get_options()) {
        const std::string name = opt->get_name();
        // A hit inside a longer word does not end the search: it goes on one byte further, since
        // the name may stand alone later in the message.
        for (std::size_t at = message.find(name); at != std::string_view::npos; at = message.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            // The start and end of the message count as word boundaries; testing for them first
            // keeps the index inside it.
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
    // Causes are tried in order: words left over, a missing required option, a failed check, then
    // the option that CLI11's message names. Leftovers go first because they can show the real
    // mistake even when the exception is about something else. Call this before `app` parses
    // again, since a new parse clears the leftovers and counts.
    const std::vector<std::string> extra = app.remaining();
    // A mistyped option first: its value is then left over as a stray argument.
    for (const auto &arg : extra) {
        // A lone "-" names standard input, so it falls through to the stray arguments. A leftover
        // negative number such as "-5" does count as an option here.
        if (arg.size() > 1 && arg[0] == '-') {
            return unknown_option(app, arg);
        }
    }
    if (!extra.empty()) {
        for (const CLI::Option *opt : app.get_options()) {
            // For "a.csv b.csv" the leftover is b.csv, while the positional, which takes one
            // value, already holds a.csv; the message can then show both. count() == 1 ensures
            // that results() has a front.
            if (opt->get_positional() && opt->get_expected_max() == 1 && opt->count() == 1) {
                return "unexpected argument " + quote_value(extra.front()) + ": " + opt->get_option_text() +
                       " is given already, as " + quote_value(opt->results().front());
            }
        }
        return "unexpected argument " + quote_value(extra.front());
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr) {
        for (const CLI::Option *opt : app.get_options()) {
            // Only the first required option without a value is reported, even when several are
            // missing.
            if (opt->get_required() && opt->count() == 0) {
                std::string what = opt->get_description();
                // The description follows a colon, so its capital is lowered; the test keeps
                // what[0] away from an empty text.
                if (!what.empty()) {
                    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
                }
                return "missing " + opt->get_option_text() + ": " + what;
            }
        }
    }
    // Tested before option_in, which could find the option's name in this message too and replace
    // the exact reason with a general one.
    if (dynamic_cast<const CLI::ValidationError *>(&e) != nullptr) {
        return e.what(); // "--option: " and the command's own check
    }
    if (const CLI::Option *opt = option_in(app, e.what())) {
        const std::string name = opt->get_name();
        // Flags go first, because the advice to give a value, further down, would be wrong for
        // them.
        if (is_flag(*opt)) {
            return name + " is a flag: it takes no value";
        }
        // More than one result means the option was repeated: "--limit 2 --limit 3" gives "--limit
        // is given 2 times; give it once".
        if (opt->count() > 1) {
            return name + " is given " + std::to_string(opt->count()) + " times; give it once";
        }
        return name + " needs a value (" + opt->get_option_text() + ")";
    }
    // Nothing the options above can cause; CLI11's own words are still better than none.
    return e.what();
}

} // namespace

// Prints nothing and does not set exit code 0 apart: a --help among `args` also comes back as a
// message, unlike in parse_arguments.
std::optional<std::string> parse_refusal(CLI::App &app, const std::vector<std::string> &args)
{
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        return parse_failure(app, e);
    }
    return std::nullopt;
}

std::optional<int> parse_arguments(CLI::App &app, const std::vector<std::string> &args, const environment &env)
{
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive as exceptions too and must be told apart before
        // parse_failure words them as mistakes. app.exit prints their text and returns their code,
        // 0.
        if (e.get_exit_code() == 0) {
            return app.exit(e, env.out, env.err);
        }
        // one_line is given the whole message, because parse_failure can quote an argument and an
        // argument may hold a line break.
        env.err << one_line(app.get_name() + ": " + parse_failure(app, e) + " (see " + app.get_name() + " --help)")
                << "\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace zeroset::cli
