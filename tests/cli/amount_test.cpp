#include "amount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using zeroset::cli::amount_error;
using zeroset::cli::format_amount;
using zeroset::cli::parse_amount;

struct accepted {
    const char *text;
    int decimals;
    std::int64_t units;
};

TEST(Amount, ScalesExactlyToWholeUnits)
{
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
    std::size_t offset; // where the fault shows
    const char *why;    // part of the message
};

TEST(Amount, RejectsAnythingButPlainDecimalsAndSaysWhere)
{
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
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const amount_error &e) {
            EXPECT_EQ(e.offset(), c.offset) << c.text << ": " << e.what();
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
        const auto units = static_cast<std::int64_t>(random()) >> (random() % 64);
        const int decimals = static_cast<int>(random() % 19);
        EXPECT_EQ(parse_amount(format_amount(units, decimals), decimals), units) << units << " " << decimals;
    }
}

} // namespace
