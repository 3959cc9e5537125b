#include "cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using zeroset::cli::parse_mask;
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
    for (const char *bad : {"", "G", "0", "4X", "1.5G", "-1G", "99999999999999999999", "16777216T"}) {
        EXPECT_THROW((void)parse_size(bad), usage_error) << bad;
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

TEST(Options, MasksAreDecimalOrHexadecimal)
{
    EXPECT_EQ(parse_mask("4096", "--resume-from"), 4096U);
    EXPECT_EQ(parse_mask("0x1000", "--resume-from"), 4096U);
    EXPECT_EQ(parse_mask("18446744073709551615", "--resume-from"), UINT64_MAX);
    for (const char *bad : {"", "0x", "-1", "12a", "18446744073709551616", "0xg"}) {
        EXPECT_THROW((void)parse_mask(bad, "--resume-from"), usage_error) << bad;
    }
}

} // namespace
