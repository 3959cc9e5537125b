/*
 * Checks how the texts given to the find command's options become values, and which texts are
 * refused. parse_find drives CLI11 over an argument list into a find_request, whose members are
 * then compared; other tests call the parsers for sizes, shards and resume points directly. Two
 * tests set one path against another: the command line against set_option, and a request against
 * the copy rebuilt from its message. A refusal shows as usage_error with the field it concerns, as
 * CLI::ValidationError where CLI11 is driven directly, or as std::invalid_argument for an
 * incomplete message.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zeroset::cli::find_request;
using zeroset::cli::nearest_name;
using zeroset::cli::parse_shard;
using zeroset::cli::parse_size;
using zeroset::cli::usage_error;

TEST(Options, SizesArePowersOf1024)
{
    // The 4 is made a std::size_t before the shift, because an int shifted by 30 would overflow: 4
    // times 2^30 is 2^32. The suffixes are read in either case, and mib means the same 2^20 as M.
    EXPECT_EQ(parse_size("4G"), std::size_t{4} << 30U);
    EXPECT_EQ(parse_size("512M"), std::size_t{512} << 20U);
    EXPECT_EQ(parse_size("512mib"), std::size_t{512} << 20U);
    EXPECT_EQ(parse_size("1k"), 1024U);
    EXPECT_EQ(parse_size("1000"), 1000U);
    // Two of these fail by size alone. The row of nines is past 2^64 - 1 before a unit comes into
    // it, and 16777216T is 2^24 times 2^40, exactly 2^64, one more than 64 bits hold. The sign in
    // -1G must be refused too, not wrapped into a huge unsigned size.
    for (const char *bad : {"", "G", "0", "4X", "-1G", "99999999999999999999", "16777216T"}) {
        EXPECT_THROW((void)parse_size(bad), usage_error) << bad;
    }
}

TEST(Options, SizesTakeDecimalsOfAUnitRoundedDownToBytes)
{
    // 1.5 times 2^30 is 3 times 2^29, so the expected value is written without a fraction.
    EXPECT_EQ(parse_size("1.5G"), std::size_t{3} << 29U);
    EXPECT_EQ(parse_size("0.25k"), 256U);
    EXPECT_EQ(parse_size("1.0001K"), 1024U); // 1024.1024 bytes
    // This pins exact arithmetic: the true product is just under 1024 and rounds down to 1023. A
    // double would round the text to 1.0 first and give 1024.
    EXPECT_EQ(parse_size("0.999999999999999999K"), 1023U);
    // The upper edge with a fraction: (2^24 - 1) times 2^40 plus half of 2^40 is 2^64 - 2^39,
    // which still fits in 64 bits.
    EXPECT_EQ(parse_size("16777215.5T"), (std::size_t{16777215} << 40U) + (std::size_t{1} << 39U));
    // Bytes are whole; a fraction needs a unit, and a number its digits.
    for (const char *bad : {"1.5", "1.5B", "0.0001K", "1.G", ".5G", "1.5.3G", "1.0000000000000000001G"}) {
        // 0.0001K has a unit and digits but comes to 0.1024 bytes, which rounds down to 0 and is
        // refused as a plain 0 is. The last text is well formed as well, but its fraction is
        // longer than the one accepted above, and it is refused instead of being cut short.
        EXPECT_THROW((void)parse_size(bad), usage_error) << bad;
    }
}

// Parses `args`, given in order, as find's options.
zeroset::cli::find_request parse_find(std::vector<std::string> args)
{
    // The options write into this request while the app parses, so it is declared first and
    // outlives the app. What comes back holds the defaults wherever args names no option.
    zeroset::cli::find_request request;
    CLI::App app;
    zeroset::cli::add_find_options(app, request);
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    // CLI11's exceptions pass straight through to the caller, which is why the tests on parse_find
    // expect CLI::ValidationError and not usage_error.
    app.parse(args);
    return request;
}

TEST(Options, NumbersAreDecimal)
{
    // CLI11 alone reads 010 as octal 8, and -1 as 2^64 - 1 for the limit.
    const auto request = parse_find({"a.txt", "--limit", "007", "--decimals", "010", "--threads", "0010"});
    // The leading zeros tell the two readings apart: 0010 read as octal would be 8, as would the
    // 010 given for the decimals.
    EXPECT_EQ(request.threads, 10);
    EXPECT_EQ(request.decimals, 10);
    // 7 is the same number in octal and decimal, so this line shows that zeros in front are
    // accepted, not which base is used.
    EXPECT_EQ(request.limit, 7U);
    // Each text is one that a more lenient number reader might take: a hexadecimal prefix, a sign,
    // an exponent, or nothing at all. Both an int option and an unsigned 64-bit one must refuse
    // them.
    for (const char *bad : {"0x10", "-1", "+1", "1e1", ""}) {
        EXPECT_THROW((void)parse_find({"--threads", bad}), CLI::ValidationError) << bad;
        EXPECT_THROW((void)parse_find({"--limit", bad}), CLI::ValidationError) << bad;
    }
    // Past what the option's type holds.
    EXPECT_THROW((void)parse_find({"--threads", "2147483648"}), CLI::ValidationError);
    // The text is 2^64, one past the largest limit; the 2147483648 before it is 2^31, one past the
    // largest 32-bit int.
    EXPECT_THROW((void)parse_find({"--limit", "18446744073709551616"}), CLI::ValidationError);
}

TEST(Options, NearestNameIsASlipOfTheFingers)
{
    // The candidates include a pair with a common start, --target and --threads, and the short -q,
    // so that a guess has wrong names to fall for.
    const std::vector<std::string> known = {"--target", "--threads", "--time-limit", "--json", "--csv", "-q"};
    struct guess {
        const char *given;
        const char *nearest; // nullptr: none is close enough
    };
    // Swapped neighbours count as near: --cvs gives --csv although two letters differ in place.
    // Closeness depends on length as well, since -x is one letter away from -q and still gets no
    // suggestion. A name that is merely the start of a longer one, as --time is of --time-limit,
    // gets none either.
    const guess cases[] = {
        {"--targt", "--target"}, {"--targte", "--target"}, {"--trget", "--target"}, {"--thread", "--threads"},
        {"--jsn", "--json"},     {"--cvs", "--csv"},       {"--colour", nullptr},   {"-x", nullptr},
        {"--time", nullptr},     {"-target", "--target"},
    };
    for (const auto &c : cases) {
        const auto found = nearest_name(c.given, known);
        // Both sides turn "no suggestion" into the text (none), so one comparison serves both
        // outcomes. The null check has to come first, because a std::string cannot be compared
        // with a null pointer.
        EXPECT_EQ(found.value_or("(none)"), c.nearest == nullptr ? "(none)" : c.nearest) << c.given;
    }
}

TEST(Options, ShardsAreOneBased)
{
    const auto s = parse_shard("3/8");
    EXPECT_EQ(s.part, 3U);
    EXPECT_EQ(s.of, 8U);
    // The part must lie in 1 .. of, so 0/8 and 9/8 fall just outside on either side, and 1/0
    // leaves no valid part at all. The others lack a half, have one too many, or hold something
    // other than plain digits.
    for (const char *bad : {"0/8", "9/8", "1/0", "3", "3/", "/8", "a/b", "1/2/3", "-1/2"}) {
        EXPECT_THROW((void)parse_shard(bad), usage_error) << bad;
    }
}

// --resume-from, read by the library's cursor: masks in decimal or 0x
// hexadecimal, and the size and residue points, each refused in its own words.
TEST(Options, ResumePointsAreMasksSizesOrResidues)
{
    // Sets resume_from alone and leaves the rest of the request at its defaults, so whatever
    // make_options returns beyond the defaults comes from this one text.
    const auto resume = [](const std::string &text) {
        zeroset::cli::find_request request;
        request.resume_from = text;
        return zeroset::cli::make_options(request);
    };
    EXPECT_EQ(resume("4096").resume_from, 4096U);
    EXPECT_EQ(resume("0x1000").resume_from, 4096U);
    EXPECT_EQ(resume("18446744073709551615").resume_from, UINT64_MAX);
    // The text is split at the colon, size first: 3:7 gives size 3 and top 7. The refusals below
    // call the second half the index.
    EXPECT_EQ(resume("3:7").resume_at->size, 3U);
    EXPECT_EQ(resume("3:7").resume_at->top, 7U);
    // The request names no engine, so the form of the resume point picks the method: a size point
    // leads to ksum, and a residue, further down, to quarters.
    EXPECT_EQ(resume("3:7").method, zeroset::engine::ksum);
    EXPECT_EQ(resume("residue:0x10").resume_residue, 16U);
    EXPECT_EQ(resume("residue:5").method, zeroset::engine::quarters);
    // The word in brackets tells which half of the text failed. In "2:" the size is good and the
    // index is empty, so the message has nothing between the bracket and the colon. 0:3 is read
    // without trouble and refused for its range, hence its different wording.
    const struct {
        const char *text;
        const char *message;
    } refused[] = {
        {"0x", "--resume-from 0x: expected a mask in decimal or 0x hexadecimal"},
        {"-1", "--resume-from -1: expected a mask in decimal or 0x hexadecimal"},
        {"12a", "--resume-from 12a: expected a mask in decimal or 0x hexadecimal"},
        {"18446744073709551616", "--resume-from 18446744073709551616: expected a mask in decimal or 0x hexadecimal"},
        {"0xg", "--resume-from 0xg: expected a mask in decimal or 0x hexadecimal"},
        {"residue:x", "--resume-from (residue) x: expected a mask in decimal or 0x hexadecimal"},
        {"a:1", "--resume-from (size) a: expected a mask in decimal or 0x hexadecimal"},
        {"2:", "--resume-from (index) : expected a mask in decimal or 0x hexadecimal"},
        {"0:3", "--resume-from 0:3: a size is 1 or more"},
    };
    for (const auto &r : refused) {
        try {
            static_cast<void>(resume(r.text));
            // Reached only if nothing was thrown. Without it, a text that is wrongly accepted
            // would pass the loop unnoticed.
            ADD_FAILURE() << r.text << " was taken";
        } catch (const usage_error &e) {
            EXPECT_STREQ(e.what(), r.message) << r.text;
        }
    }
}

// What a face that reads its own form sets option by option must read as the
// command line reads it: the same values, or the same message.
TEST(Options, SetOptionReadsAsTheCommandLine)
{
    // What the command line makes of `option`=`text`: the request, or the message.
    const auto from_arguments = [](const std::string &option, const std::string &text) {
        find_request request;
        // The app's name matters here: it appears in the error line, and the prefix cut off below
        // has to match it.
        CLI::App app{"", "zeroset find"};
        zeroset::cli::add_find_options(app, request);
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        // The environment refers to the three streams, which cannot be copied, so they must live
        // until parse_arguments has returned. Error text lands in err instead of on the terminal.
        const zeroset::cli::environment env{in, out, err};
        // Option and text are joined by = into one argument, so that texts such as --threads, -1
        // or the empty one are read as the option's value and not as a further option or a missing
        // one.
        const bool refused = zeroset::cli::parse_arguments(app, {"--" + option + "=" + text}, env).has_value();
        std::string message = err.str();
        const std::string prefix = "zeroset find: ";
        const std::string suffix = " (see zeroset find --help)\n";
        // Leaves the bare message that set_option throws. The prefix has 14 characters and the
        // suffix 27, so an error line of 100 keeps 59. A line without this frame stays whole and
        // then fails the comparison, which is the wanted result.
        if (refused && message.starts_with(prefix) && message.ends_with(suffix)) {
            message = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
        }
        // An empty message stands for "accepted"; the caller relies on that to decide whether the
        // requests are worth comparing.
        return std::pair{request, refused ? message : std::string()};
    };
    // Every text is tried with every option, 20 texts by 18 options, so most pairs make no sense
    // on purpose: the two paths must agree on refusals as much as on values.
    const std::vector<std::string> texts = {
        "",   "x",   "-1",  "0x10", "1e1",  "19", "007",  "2147483648", "18446744073709551616",
        "0",  "1.5", "nan", "1e9",  "1e10", "3",  "auto", "ksum",       "--threads",
        " 1", "4G"};
    const std::vector<std::string> options = {
        "target",           "column", "label",    "decimals",    "engine", "threads",
        "memory",           "limit",  "max-rows", "time-limit",  "shard",  "resume-from",
        "checkpoint-every", "within", "where",    "date-column", "from",   "date-order"};
    for (const auto &option : options) {
        std::string field = option;
        // set_option goes by names with underscores, so max-rows becomes max_rows.
        std::replace(field.begin(), field.end(), '-', '_');
        for (const auto &text : texts) {
            const auto [expected, expected_message] = from_arguments(option, text);
            // A fresh request for each pair: list members such as labels and where would otherwise
            // gather the texts of earlier rounds.
            find_request request;
            std::string message;
            try {
                zeroset::cli::set_option(request, field, text);
            } catch (const usage_error &e) {
                message = e.what();
                EXPECT_EQ(e.field(), field) << option << "=" << text;
            }
            EXPECT_EQ(message, expected_message) << option << "=" << text;
            // After a refusal the request may be half set, so members are compared only on
            // success. All the listed members are compared, not just the one named, which also
            // catches an option that writes to the wrong member.
            if (message.empty()) {
                EXPECT_EQ(request.target, expected.target) << option << "=" << text;
                EXPECT_EQ(request.column, expected.column) << option << "=" << text;
                // The option and the field are called label while the member is labels, so field
                // names cannot be taken for member names.
                EXPECT_EQ(request.labels, expected.labels) << option << "=" << text;
                EXPECT_EQ(request.decimals, expected.decimals) << option << "=" << text;
                EXPECT_EQ(request.engine, expected.engine) << option << "=" << text;
                EXPECT_EQ(request.threads, expected.threads) << option << "=" << text;
                EXPECT_EQ(request.memory, expected.memory) << option << "=" << text;
                EXPECT_EQ(request.limit, expected.limit) << option << "=" << text;
                EXPECT_EQ(request.max_rows, expected.max_rows) << option << "=" << text;
                // A NaN is unequal even to itself. With nan among the texts, this line would fail
                // if both paths accepted it, so agreement alone is not enough here.
                EXPECT_EQ(request.time_limit, expected.time_limit) << option << "=" << text;
                EXPECT_EQ(request.shard, expected.shard) << option << "=" << text;
                EXPECT_EQ(request.resume_from, expected.resume_from) << option << "=" << text;
                EXPECT_EQ(request.checkpoint_every, expected.checkpoint_every) << option << "=" << text;
                EXPECT_EQ(request.within, expected.within) << option << "=" << text;
                EXPECT_EQ(request.where, expected.where) << option << "=" << text;
                EXPECT_EQ(request.date_column, expected.date_column) << option << "=" << text;
                EXPECT_EQ(request.from, expected.from) << option << "=" << text;
                EXPECT_EQ(request.date_order, expected.date_order) << option << "=" << text;
            }
        }
    }
}

// A rejection names the request's field it concerns, so that the server
// answers with it without reading the message.
TEST(Options, RefusalsCarryTheirField)
{
    // Runs one refused call and returns the field from its exception. Only usage_error is caught:
    // another exception type escapes and fails the test instead of being taken for a field.
    // "(accepted)" matches none of the expected names.
    const auto field_of = [](const std::function<void()> &refused) {
        try {
            refused();
        } catch (const usage_error &e) {
            return e.field();
        }
        return std::string("(accepted)");
    };
    // Starts from a default request and changes only what a case is about, so the refusal can be
    // traced to that change.
    const auto with = [](const std::function<void(find_request &)> &set) {
        find_request request;
        set(request);
        return request;
    };
    // The calls are wrapped in functions because they throw: they must run inside field_of and not
    // while this table is built. parse_size and parse_shard receive bare text and still name
    // memory and shard themselves.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { (void)parse_size("1E"); }, "memory"},
        {[] { (void)parse_size("0"); }, "memory"},
        {[] { (void)parse_shard("3/2"); }, "shard"},
        {[&] { (void)zeroset::cli::make_options(with([](auto &r) { r.resume_from = "x:3"; })); }, "resume_from"},
        {[&] { (void)zeroset::cli::make_options(with([](auto &r) { r.resume_from = "0:3"; })); }, "resume_from"},
        {[&] { zeroset::cli::check_ranking(with([](auto &r) { r.max_rows = 2; })); }, "max_rows"},
        {[&] { zeroset::cli::check_ranking(with([](auto &r) { r.engine = "ksum"; })); }, "engine"},
        {[&] {
             // Two settings that clash can name only one field, and here it is count, not
             // checkpoint.
             zeroset::cli::check_ranking(with([](auto &r) {
                 r.count = true;
                 r.checkpoint = "c.json";
             }));
         },
         "count"},
        {[&] { (void)zeroset::cli::read_input_text(with([](auto &r) { r.target = "x"; }), "1\n-1\n", "v.txt"); },
         "target"},
        {[&] { (void)zeroset::cli::read_input_text(with([](auto &r) { r.column = "a"; }), "1\n-1\n", "v.txt"); },
         "column"},
        {[&] { (void)zeroset::cli::read_input_text(with([](auto &r) { r.delimiter = "ab"; }), "a\n1\n", "v.csv"); },
         "delimiter"},
    };
    for (const auto &[refused, field] : cases) {
        EXPECT_EQ(field_of(refused), field);
    }
}

// Anything, as the initialiser of an aggregate's member.
struct any_member {
    // The compiler picks T from the member being initialised. It runs in unevaluated checks only,
    // so the returned value never matters, just that the conversion exists.
    template <typename T> operator T() const { return T{}; }
};

// How many members an aggregate has: the most initialisers it takes.
template <typename T, typename... Members> constexpr std::size_t members()
{
    // Adds one initialiser at a time until T no longer accepts them. For a struct of two members,
    // one and two initialisers fit and three do not, so the result is 2. if constexpr is needed to
    // end the recursion, as the branch not taken is never instantiated. A built-in array member
    // would be counted by its elements.
    if constexpr (requires { T{Members{}..., any_member{}}; }) {
        return members<T, Members..., any_member>();
    } else {
        return sizeof...(Members);
    }
}

// zeroset-mpi's ranks rebuild rank 0's request from its message: every field
// comes back, and a message that lacks one is refused.
TEST(Options, RequestMessageKeepsEveryField)
{
    // A new member of find_request needs a key in its message and an option here that moves it off
    // its default. parse_find only parses: check_ranking is not called, so settings it may refuse
    // together, such as --count with --checkpoint, can stand side by side.
    const auto request = parse_find({"ledger.csv",
                                     "--csv",
                                     "--column",
                                     "amount",
                                     "--decimals",
                                     "2",
                                     "--target",
                                     "1.50",
                                     "--label",
                                     "a",
                                     "--label",
                                     "b",
                                     "--delimiter",
                                     ";",
                                     "--sheet",
                                     "S",
                                     "--mark",
                                     "m.csv",
                                     "--decimal-comma",
                                     "--no-header",
                                     "--header-row",
                                     "3",
                                     "--encoding",
                                     "latin1",
                                     "--stored-values",
                                     "--show-rows",
                                     "--where",
                                     "customer=K1",
                                     "--group-by",
                                     "customer",
                                     "--date-column",
                                     "date",
                                     "--from",
                                     "2026-01-01",
                                     "--to",
                                     "2026-02-01",
                                     "--within",
                                     "30",
                                     "--of",
                                     "2026-03-01",
                                     "--date-order",
                                     "dmy",
                                     "--currency",
                                     "EUR",
                                     "--tolerance",
                                     "5.00",
                                     "--over",
                                     "1.50",
                                     "--under",
                                     "0.25",
                                     "--currency-column",
                                     "WKZ",
                                     "--keep-totals",
                                     "--strict",
                                     "--debit",
                                     "Soll",
                                     "--credit",
                                     "Haben",
                                     "--sign-column",
                                     "S/H",
                                     "--engine",
                                     "ksum",
                                     "--threads",
                                     "3",
                                     "--memory",
                                     "1G",
                                     "--limit",
                                     "4",
                                     "--max-rows",
                                     "5",
                                     "--time-limit",
                                     "2.5",
                                     "--fewest",
                                     "--count",
                                     "--json",
                                     "--quiet",
                                     "--plan",
                                     "--resume-from",
                                     "2:7",
                                     "--shard",
                                     "1/2",
                                     "--record",
                                     "r.json",
                                     "--checkpoint",
                                     "c.json",
                                     "--checkpoint-every",
                                     "0.5"});
    const auto message = zeroset::cli::to_message(request);
    const auto back = zeroset::cli::request_from_message(message);
    // Each field differs from its default above (decimal_point aside), so a
    // field the message dropped would come back as the default.
    EXPECT_EQ(zeroset::cli::to_message(back), message);
    // A field that the message leaves out would not be there at all.
    EXPECT_EQ(message.size(), members<find_request>());
    // Each round erases one key from its own copy, so the loop's iterators stay valid and exactly
    // one field is missing at a time.
    for (const auto &item : message.items()) {
        auto lacking = message;
        lacking.erase(item.key());
        EXPECT_THROW((void)zeroset::cli::request_from_message(lacking), std::invalid_argument) << item.key();
    }
    // Comparing message with message would not notice a field written wrongly in the same way both
    // times, so a sample of members is checked against the arguments themselves.
    EXPECT_EQ(back.file, "ledger.csv");
    EXPECT_EQ(back.tolerance, "5.00");
    EXPECT_EQ(back.over, "1.50");
    EXPECT_EQ(back.under, "0.25");
    EXPECT_EQ(back.decimals, 2);
    EXPECT_EQ(back.labels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(back.sheet, "S");
    EXPECT_EQ(back.header_row, 3U);
    EXPECT_EQ(back.encoding, "latin1");
    EXPECT_EQ(back.time_limit, 2.5);
    EXPECT_EQ(back.checkpoint_every, 0.5);
    EXPECT_EQ(back.where, (std::vector<std::string>{"customer=K1"}));
    EXPECT_EQ(back.within, 30U);
    EXPECT_TRUE(back.fewest && back.count && back.decimal_comma && !back.decimal_point);
}

} // namespace
