#include "cli.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zeroset::cli::nearest_name;
using zeroset::cli::parse_shard;
using zeroset::cli::parse_size;
using zeroset::cli::usage_error;

TEST(Options, SizesArePowersOf1024)
{
    EXPECT_EQ(parse_size("4G"), std::size_t{4} << 30U);
    EXPECT_EQ(parse_size("512M"), std::size_t{512} << 20U);
    EXPECT_EQ(parse_size("512mib"), std::size_t{512} << 20U);
    EXPECT_EQ(parse_size("1k"), 1024U);
    EXPECT_EQ(parse_size("1000"), 1000U);
    for (const char *bad : {"", "G", "0", "4X", "-1G", "99999999999999999999", "16777216T"}) {
        EXPECT_THROW((void)parse_size(bad), usage_error) << bad;
    }
}

TEST(Options, SizesTakeDecimalsOfAUnitRoundedDownToBytes)
{
    EXPECT_EQ(parse_size("1.5G"), std::size_t{3} << 29U);
    EXPECT_EQ(parse_size("0.25k"), 256U);
    EXPECT_EQ(parse_size("1.0001K"), 1024U); // 1024.1024 bytes
    EXPECT_EQ(parse_size("0.999999999999999999K"), 1023U);
    EXPECT_EQ(parse_size("16777215.5T"), (std::size_t{16777215} << 40U) + (std::size_t{1} << 39U));
    // Bytes are whole; a fraction needs a unit, and a number its digits.
    for (const char *bad : {"1.5", "1.5B", "0.0001K", "1.G", ".5G", "1.5.3G", "1.0000000000000000001G"}) {
        EXPECT_THROW((void)parse_size(bad), usage_error) << bad;
    }
}

// Parses `args`, given in order, as find's options.
zeroset::cli::find_request parse_find(std::vector<std::string> args)
{
    zeroset::cli::find_request request;
    CLI::App app;
    zeroset::cli::add_find_options(app, request);
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    app.parse(args);
    return request;
}

TEST(Options, NumbersAreDecimal)
{
    // CLI11 alone reads 010 as octal 8, and -1 as 2^64 - 1 for the limit.
    const auto request = parse_find({"a.txt", "--limit", "007", "--decimals", "010", "--threads", "0010"});
    EXPECT_EQ(request.threads, 10);
    EXPECT_EQ(request.decimals, 10);
    EXPECT_EQ(request.limit, 7U);
    for (const char *bad : {"0x10", "-1", "+1", "1e1", ""}) {
        EXPECT_THROW((void)parse_find({"--threads", bad}), CLI::ValidationError) << bad;
        EXPECT_THROW((void)parse_find({"--limit", bad}), CLI::ValidationError) << bad;
    }
    // Past what the option's type holds.
    EXPECT_THROW((void)parse_find({"--threads", "2147483648"}), CLI::ValidationError);
    EXPECT_THROW((void)parse_find({"--limit", "18446744073709551616"}), CLI::ValidationError);
}

TEST(Options, NearestNameIsASlipOfTheFingers)
{
    const std::vector<std::string> known = {"--target", "--threads", "--time-limit", "--json", "--csv", "-q"};
    struct guess {
        const char *given;
        const char *nearest; // nullptr: none is close enough
    };
    const guess cases[] = {
        {"--targt", "--target"}, {"--targte", "--target"}, {"--trget", "--target"}, {"--thread", "--threads"},
        {"--jsn", "--json"},     {"--cvs", "--csv"},       {"--colour", nullptr},   {"-x", nullptr},
        {"--time", nullptr},     {"-target", "--target"},
    };
    for (const auto &c : cases) {
        const auto found = nearest_name(c.given, known);
        EXPECT_EQ(found.value_or("(none)"), c.nearest == nullptr ? "(none)" : c.nearest) << c.given;
    }
}

TEST(Options, ShardsAreOneBased)
{
    const auto s = parse_shard("3/8");
    EXPECT_EQ(s.part, 3U);
    EXPECT_EQ(s.of, 8U);
    for (const char *bad : {"0/8", "9/8", "1/0", "3", "3/", "/8", "a/b", "1/2/3", "-1/2"}) {
        EXPECT_THROW((void)parse_shard(bad), usage_error) << bad;
    }
}

// --resume-from, read by the library's cursor: masks in decimal or 0x
// hexadecimal, and the size and residue points, each refused in its own words.
TEST(Options, ResumePointsAreMasksSizesOrResidues)
{
    const auto resume = [](const std::string &text) {
        zeroset::cli::find_request request;
        request.resume_from = text;
        return zeroset::cli::make_options(request);
    };
    EXPECT_EQ(resume("4096").resume_from, 4096U);
    EXPECT_EQ(resume("0x1000").resume_from, 4096U);
    EXPECT_EQ(resume("18446744073709551615").resume_from, UINT64_MAX);
    EXPECT_EQ(resume("3:7").resume_at->size, 3U);
    EXPECT_EQ(resume("3:7").resume_at->top, 7U);
    EXPECT_EQ(resume("3:7").method, zeroset::engine::ksum);
    EXPECT_EQ(resume("residue:0x10").resume_residue, 16U);
    EXPECT_EQ(resume("residue:5").method, zeroset::engine::quarters);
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
            ADD_FAILURE() << r.text << " was taken";
        } catch (const usage_error &e) {
            EXPECT_STREQ(e.what(), r.message) << r.text;
        }
    }
}

} // namespace
