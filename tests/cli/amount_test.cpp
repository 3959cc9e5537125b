/*
 * Runs the amount readers over tables of cases, where a row holds a text, the settings and either
 * the exact integer units expected or the byte offset and part of the message of the expected
 * error. parse_amount takes plain decimals, read_amount takes exported forms under a given decimal
 * mark, and read_column first settles the mark and scale for a whole column and then converts it.
 * A loop per table makes the call and prints the row's text with a failure, so a new case is
 * normally just a new row. format_amount is checked against fixed texts and by parsing back what
 * it wrote. The tests share no state and can run in any order.
 */
#include "amount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using zeroset::cli::amount_error;
using zeroset::cli::amount_options;
using zeroset::cli::amount_style;
using zeroset::cli::column_error;
using zeroset::cli::column_value;
using zeroset::cli::decimal_mark;
using zeroset::cli::format_amount;
using zeroset::cli::parse_amount;
using zeroset::cli::read_amount;
using zeroset::cli::read_column;

constexpr decimal_mark point = decimal_mark::point;
constexpr decimal_mark comma = decimal_mark::comma;

struct accepted {
    const char *text;
    int decimals;
    // The amount times ten to the power of decimals: "-12.3" at 2 decimals is -1230, the same as
    // "-12.30".
    std::int64_t units;
};

TEST(Amount, ScalesExactlyToWholeUnits)
{
    // Both ends of the 64-bit range are here. The lowest value has no positive counterpart, so a
    // parser that built the magnitude in a signed integer and negated it last would fail on it.
    const accepted cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"+7", 0, 7},
        {"-12.30", 2, -1230},
        {"-12.3", 2, -1230},
        {"12", 2, 1200},
        {"0.01", 2, 1},
        {"007.5", 1, 75},
        {"9223372036854775807", 0, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", 0, std::numeric_limits<std::int64_t>::min()},
        {"-9.223372036854775808", 18, std::numeric_limits<std::int64_t>::min()},
        {"0.000000000000000001", 18, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_amount(c.text, c.decimals), c.units) << c.text << " with " << c.decimals << " decimals";
    }
}

struct rejected {
    const char *text;
    int decimals;
    // Counted in bytes from 0. In "12.345" at 2 decimals the first digit too many is the 5, at
    // byte 5.
    std::size_t offset; // where the fault shows
    const char *why;    // part of the message
};

TEST(Amount, RejectsAnythingButPlainDecimalsAndSaysWhere)
{
    // A value out of range is a fault of the whole text and is reported at byte 0, even behind a
    // sign. "92233720368547758.08" at 2 decimals scales to 9223372036854775808, one more than
    // fits.
    const rejected cases[] = {
        {"", 2, 0, "empty"},
        {"-", 0, 1, "sign without digits"},
        {"12.345", 2, 5, "3 decimals, more than the 2"},
        {"12.5", 0, 2, "not a whole number"},
        {"1e5", 0, 1, "exponent"},
        {"1.5E3", 2, 3, "exponent"},
        {"1,250.00", 2, 1, "thousands separators"},
        {"1_000", 0, 1, "thousands separators"},
        {"12.", 2, 2, "digit must follow"},
        {".5", 2, 0, "digit must come before"},
        {" 12", 0, 0, "a blank"},
        {"12 ", 0, 2, "a blank"},
        {"1 000", 0, 1, ": a blank inside it"},
        {"--1", 0, 1, "starts with '-'"},
        {"0x10", 0, 1, "'x'"},
        {"9223372036854775808", 0, 0, "does not fit"},
        {"-9223372036854775809", 0, 0, "does not fit"},
        {"92233720368547758.08", 2, 0, "does not fit"},
        {"99999999999999999999999", 0, 0, "does not fit"},
        {"1\x01", 0, 1, "unexpected byte \\x01"},
    };
    for (const auto &c : cases) {
        try {
            (void)parse_amount(c.text, c.decimals);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const amount_error &e) {
            EXPECT_EQ(e.offset(), c.offset) << c.text << ": " << e.what();
            // A substring search, so the wording around this part of the message may change
            // without breaking the test.
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(Amount, FormatIsTheInverseOfParse)
{
    EXPECT_EQ(format_amount(-1230, 2), "-12.30");
    EXPECT_EQ(format_amount(5, 3), "0.005");
    EXPECT_EQ(format_amount(-5, 3), "-0.005");
    EXPECT_EQ(format_amount(0, 0), "0");
    EXPECT_EQ(format_amount(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808");
    EXPECT_EQ(format_amount(std::numeric_limits<std::int64_t>::min(), 18), "-9.223372036854775808");
    // A fixed seed: the same cases on every run.
    std::mt19937_64 random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (int k = 0; k < 2000; ++k) {
        // Shifting by 0 to 63 bits spreads the cases over all magnitudes instead of mostly huge
        // ones, and the shift keeps the sign: by 63 it leaves 0 or -1. The left operand of a shift
        // is evaluated first, so the two draws come in a fixed order.
        const auto units = static_cast<std::int64_t>(random()) >> (random() % 64);
        // 0 to 18 decimals. 18 is the largest scale at which one whole unit still fits in 64
        // signed bits, as 10^18 does and 10^19 does not.
        const int decimals = static_cast<int>(random() % 19);
        EXPECT_EQ(parse_amount(format_amount(units, decimals), decimals), units) << units << " " << decimals;
    }
}

struct exported {
    const char *text;
    // Says which character is the decimal mark. "1,234.56" under point and "1.234,56" under comma
    // both give 123456 at 2 decimals.
    decimal_mark mark;
    int decimals;
    std::int64_t units;
};

TEST(ExportedAmount, ReadsEachFormExactly)
{
    // Symbols outside ASCII are written as UTF-8 bytes. Those followed by a digit are split into
    // two literals, because a hex escape takes in all hex digits after it: "\xA0234" would be one
    // escape, not a byte and three digits.
    const exported cases[] = {
        {"1,234.56", point, 2, 123456},
        {"1.234,56", comma, 2, 123456},
        {"1 234,56", comma, 2, 123456},
        {"1\xC2\xA0"
         "234,56",
         comma, 2, 123456}, // U+00A0 no-break space
        {"1\xE2\x80\xAF"
         "234,56",
         comma, 2, 123456}, // U+202F narrow no-break space
        {"1'234.56", point, 2, 123456},
        {"1\xE2\x80\x99"
         "234.56",
         point, 2, 123456}, // U+2019
        {"1,234,567.8", point, 1, 12345678},
        {"(1,234.56)", point, 2, -123456},
        {"1234.56-", point, 2, -123456},
        {"\xE2\x88\x92"
         "5",
         point, 0, -5}, // U+2212 minus sign
        {"+12", point, 0, 12},
        {" 7 ", point, 0, 7},
        {"$1,234.56", point, 2, 123456},
        {"-$5.00", point, 2, -500},
        {"$-5.00", point, 2, -500},
        {"($5.00)", point, 2, -500},
        {"1.234,56 \xE2\x82\xAC", comma, 2, 123456}, // "1.234,56 €"
        {"\xE2\x82\xAC"
         "1.234,56",
         comma, 2, 123456},
        {"(1.234,56 \xE2\x82\xAC)", comma, 2, -123456},
        {"\xC2\xA3"
         "12",
         point, 0, 12}, // £
        {"\xC2\xA5"
         "1,000",
         point, 0, 1000}, // ¥
        {"US$3", point, 0, 3},
        {"EUR 12,50", comma, 2, 1250},
        {"12.50USD", point, 2, 1250},
        {"12.500", point, 2, 1250}, // zeros beyond the scale say nothing
        {"-9,223,372,036,854,775,808", point, 0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_amount(c.text, c.mark, c.decimals), c.units) << c.text;
    }
}

struct refused {
    const char *text;
    decimal_mark mark;
    int decimals;
    // For a bad group the place depends on the fault: "1,23.4" is reported at byte 4, where the
    // group ends too early, but "1,2345" at byte 1, the separator before a group that is too long.
    std::size_t offset;
    const char *why;
};

TEST(ExportedAmount, RefusesWhatNoLedgerMeansAndSaysWhere)
{
    // "1234,567" and "0,123" would be sound numbers with a decimal comma. Under point they must be
    // refused and not read as 1234567 or 123, since a grouped number has one to three digits,
    // without a leading zero, before its first separator.
    const refused cases[] = {
        {"1,23.4", point, 1, 4, "thousands separators group 3 digits"},
        {"1,2345", point, 0, 1, "thousands separators group 3 digits"},
        {"1.234.5", comma, 1, 5, "thousands separators group 3 digits"},
        {"12 34", point, 0, 2, "thousands separators group 3 digits"},
        {"1,234 567.0", point, 1, 5, "mixes thousands separators"},
        {"1234,567", point, 0, 4, "after more than 3 digits"},
        {"0,123", point, 0, 1, "after a leading zero"},
        {"12.34.56", point, 2, 5, "two decimal marks"},
        {"1.234,5", point, 3, 5, "a thousands separator after the decimal mark"},
        {",5", comma, 1, 0, "a digit must come before the decimal mark"},
        {"5,", comma, 1, 1, "a digit must follow the decimal mark"},
        {"(-5)", point, 0, 0, "both accounting parentheses and a sign"},
        {"(5", point, 0, 0, "parentheses do not pair"},
        {"--5", point, 0, 1, "two signs"},
        {"$5 EUR", point, 0, 3, "two currencies"},
        {"$", point, 0, 1, "no digits"},
        {"-", point, 0, 1, "a sign without digits"},
        {"", point, 0, 0, "it is empty"},
        {"1e5", point, 0, 1, "exponent"},
        {"12x", point, 0, 2, "unexpected 'x'"},
        {"12.505", point, 2, 5, "3 decimals, more than the 2"},
        {"1.5", point, 0, 1, "not a whole number"},
        {"9,223,372,036,854,775,808", point, 0, 0, "does not fit"},
    };
    for (const auto &c : cases) {
        try {
            (void)read_amount(c.text, c.mark, c.decimals);
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const amount_error &e) {
            EXPECT_EQ(e.offset(), c.offset) << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

// A column as the readers give it: each value's text, and whether it is a
// spreadsheet's stored number.
struct column {
    std::vector<column_value> values;
    const char *target;
    amount_options given;
    // Settled: the mark, the decimals and the units (the target's last) ...
    decimal_mark mark;
    // Like the mark and the units, not compared in a refused row: the catch branch looks at the
    // index and the message alone.
    int decimals;
    // One entry for each value, in order, then one for the target, all at the same scale.
    std::vector<std::int64_t> units;
    // ... or refused at this value (the target is one past the values), saying this.
    std::optional<std::size_t> refused_at;
    const char *why;
};

TEST(ExportedColumn, SettlesTheMarkAndScaleFromTheWholeColumnOrRefuses)
{
    // Leaves both the mark and the decimals to be worked out from the column; the next two fix one
    // of them each.
    const amount_options none;
    const amount_options comma_given{comma, std::nullopt};
    const amount_options two{std::nullopt, 2};
    // In the first row "12,5" cannot be a group of thousands, so the comma is the decimal mark.
    // "1,234" then has 3 decimals, which sets the scale, and the units are 1234 and 12500. In the
    // second row "1,234.56" settles it the other way, and "1,234" becomes 123400 at 2 decimals.
    const column cases[] = {
        // "1,234" is settled by another value, either way.
        {{{"1,234"}, {"12,5"}}, "0", none, comma, 3, {1234, 12500, 0}, std::nullopt, ""},
        {{{"1,234"}, {"1,234.56"}}, "0", none, point, 2, {123400, 123456, 0}, std::nullopt, ""},
        // Or by the option, or by the target.
        {{{"1,234"}, {"5,678"}}, "0", comma_given, comma, 3, {1234, 5678, 0}, std::nullopt, ""},
        {{{"1.234"}, {"5.678"}}, "6.912,00", none, comma, 0, {1234, 5678, 6912}, std::nullopt, ""},
        // Or by nothing: refused at the first that could be either.
        {{{"7"}, {"1,234"}, {"5,678"}}, "0", none, point, 0, {}, 1, "\"1,234\" could be 1234 or 1.234"},
        // A stored number has no say in the mark.
        {{{"1234.5", true}, {"1.234"}}, "0", none, point, 0, {}, 1, "could be 1.234 or 1234"},
        {{{"1234.5", true}, {"12,5"}}, "0", none, comma, 1, {12345, 125, 0}, std::nullopt, ""},
        // Two marks in one column, or in the column and its target.
        {{{"1,234.56"}, {"2"}, {"12,5"}},
         "0",
         none,
         point,
         0,
         {},
         2,
         "has a decimal comma, but \"1,234.56\" (value 0)"},
        {{{"12.5"}}, "1,5", none, point, 0, {}, 1, "has a decimal comma, but \"12.5\" (value 0) has a decimal point"},
        // Separators that are the same either way settle nothing.
        {{{"1 234"}, {"5"}}, "0", none, point, 0, {1234, 5, 0}, std::nullopt, ""},
        // Decimals: the most any value has, zeros beyond a given scale accepted.
        {{{"1.5"}, {"2.25"}}, "3.75", none, point, 2, {150, 225, 375}, std::nullopt, ""},
        {{{"12.500"}, {"3.25"}}, "0", two, point, 2, {1250, 325, 0}, std::nullopt, ""},
        {{{"12.505"}, {"3.25"}}, "0", two, point, 2, {}, 0, "3 decimals, more than the 2"},
        {{{"12.5"}}, "0.25", none, point, 1, {}, 1, "has 2 decimals and the values at most 1"},
        {{{"0.0000000000000000001"}}, "0", none, point, 0, {}, 0, "at most 18 fit"},
    };
    for (const auto &c : cases) {
        std::vector<std::int64_t> units;
        // Names a value by its index in messages; the "(value 0)" in the expected texts comes from
        // here.
        const auto where = [](std::size_t i) { return "value " + std::to_string(i); };
        // Labels the row in failures. front() needs at least one value in each row, and the texts
        // are literals, so data() ends in a zero byte.
        const std::string first = c.values.front().text.data();
        try {
            const amount_style style = read_column(c.values, c.target, c.given, where, units);
            EXPECT_FALSE(c.refused_at) << first << ": accepted";
            EXPECT_EQ(style.mark, c.mark) << first;
            EXPECT_EQ(style.decimals, c.decimals) << first;
            EXPECT_EQ(units, c.units) << first;
        } catch (const column_error &e) {
            // The index is wrapped in an optional so that a refusal of a row expected to settle
            // fails here: an optional with a value never equals an empty one.
            EXPECT_EQ(std::optional(e.index()), c.refused_at) << first << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << first << ": " << e.what();
        }
    }
}

} // namespace
