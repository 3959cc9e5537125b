// Values as messages quote them: characters as they are, control and bytes
// that are not UTF-8 escaped, and a long value shortened at a character's
// boundary.
#include "output.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zeroset::cli {
namespace {

TEST(QuoteValue, ShowsCharactersAndEscapesTheRest)
{
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"12,50", "\"12,50\""},
        {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""}, // U+20AC as it is
        {"Caf\xe9", R"("Caf\xe9")"},              // Latin-1, not UTF-8
        {"a\nb\tc\x7f", R"("a\x0ab\x09c\x7f")"},  // C0 and DEL
        {"x\xc2\x9b"
         "1m",
         R"("x\xc2\x9b1m")"}, // C1: a terminal's CSI
        {"\xc2\xa0"
         "5",
         "\"\xc2\xa0"
         "5\""},                               // U+00A0 is no control
        {"\xe2\x82", R"("\xe2\x82")"},         // a sequence cut short
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"}, // a surrogate
        {std::string(80, '7'), "\"" + std::string(80, '7') + "\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quote_value(c.text), c.quoted) << c.text;
    }
}

TEST(QuoteValue, ShortensALongValueAroundItsMiddle)
{
    EXPECT_EQ(quote_value(std::string(81, '7')),
              "\"" + std::string(60, '7') + "..." + std::string(20, '7') + "\" (81 bytes)");
    // Characters of several bytes count as one, and are never cut.
    std::string euros;
    for (int k = 0; k < 1000; ++k) {
        euros += "\xe2\x82\xac";
    }
    std::string sixty;
    std::string twenty;
    for (int k = 0; k < 60; ++k) {
        sixty += "\xe2\x82\xac";
    }
    for (int k = 0; k < 20; ++k) {
        twenty += "\xe2\x82\xac";
    }
    EXPECT_EQ(quote_value(euros), "\"" + sixty + "..." + twenty + "\" (3000 bytes)");
    const std::string line = "1" + std::string(20 << 20, '0') + "x\xff";
    const std::string shown = quote_value(line);
    EXPECT_LT(shown.size(), 120U);
    EXPECT_EQ(shown, "\"1" + std::string(59, '0') + "..." + std::string(18, '0') + "x\\xff\" (20971523 bytes)");
}

// The one \xHH form that messages and the JSON's `_bytes` share, and the
// UTF-8 that workbooks' characters are written in and columns counted by.
TEST(Utf8, EscapesEncodesAndCounts)
{
    EXPECT_EQ(hex_escaped(""), "");
    EXPECT_EQ(hex_escaped(std::string("\x00\x0a\x80\xff", 4)), R"(\x00\x0a\x80\xff)");
    EXPECT_EQ(hex_escaped("\\A"), R"(\x5c\x41)");

    const struct {
        std::uint32_t code;
        std::string utf8;
    } codes[] = {
        {0x41, "A"},         {0x7f, "\x7f"},          {0x80, "\xc2\x80"},       {0xe9, "\xc3\xa9"},
        {0x7ff, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"}, {0x20ac, "\xe2\x82\xac"}, {0xffff, "\xef\xbf\xbf"},
    };
    for (const auto &c : codes) {
        std::string out = "x";
        append_utf8(out, c.code);
        EXPECT_EQ(out, "x" + c.utf8) << c.code;
        EXPECT_TRUE(valid_utf8(out)) << c.code;
    }

    EXPECT_EQ(utf8_characters(""), 0U);
    EXPECT_EQ(utf8_characters("M\xc3\xbcller \xe2\x82\xac"), 8U);
    EXPECT_EQ(utf8_characters("Caf\xe9"), 4U); // a Latin-1 byte is a column of its own
}

TEST(OneLine, KeepsUtf8AndEscapesControl)
{
    EXPECT_EQ(one_line("zeroset: \"\xe2\x82\xac\"\nsecond \x1b[2J\xff\n"),
              "zeroset: \"\xe2\x82\xac\" second \\x1b[2J\\xff");
}

} // namespace
} // namespace zeroset::cli
