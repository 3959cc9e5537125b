/*
 * Checks the conversion of input bytes to UTF-8 and back. decode_text rewrites the string it is
 * given and returns the name of the encoding it used, or an empty string when the bytes were left
 * as they are; encode_text takes that name to restore the original bytes. The main table runs both
 * in turn, so a wrong name or a lost byte order mark shows up in one of them. The other tests pin
 * down the refusals word for word through failure, and which encoding names are known.
 */
#include "encoding.h"
#include "failure.h"
#include "input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zeroset::cli::decode_text;
using zeroset::cli::encode_text;

using zeroset::cli::testing::failure;

// "Datum;Betrag\nBäckerei;1,50 €\n" in UTF-16, each character's two bytes in
// the byte order given.
std::string utf16(bool little_endian, bool mark)
{
    // Every character here fits one 16-bit unit, so the loop needs no surrogate pairs.
    const std::u16string text = u"Datum;Betrag\nB\u00e4ckerei;1,50 \u20ac\n";
    std::string out;
    for (const char16_t c : mark ? u"\ufeff" + text : text) {
        const auto high = static_cast<char>(c >> 8U);
        const auto low = static_cast<char>(c & 0xffU);
        // The euro sign, U+20AC, has high byte 0x20 and low byte 0xac, so it is written ac 20 in
        // little endian and 20 ac in big endian.
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

TEST(Encoding, DetectsOrTakesTheEncodingAndConvertsToUtf8)
{
    // The literal is split after \xa4 because a hex escape takes in all the hex digits that
    // follow, and the "c" of "ckerei" is one. The other split literals below are split for the
    // same reason.
    const std::string utf8 = "Datum;Betrag\nB\xc3\xa4"
                             "ckerei;1,50 \xe2\x82\xac\n";
    const std::string bom = "\xef\xbb\xbf";
    struct test_case {
        const char *name;
        std::string data;
        std::string given;
        std::string encoding; // as said; "" for UTF-8 read as it is
        std::string text;     // what the readers see
    };
    // An empty `given` leaves the encoding to be detected. A byte order mark in the input stays in
    // the text as its UTF-8 form, ef bb bf, which is how the way back knows to write one; UTF-16
    // without a mark yields text without one. The last case shows that a given utf-8 is not
    // validated: the lone \xe9 passes through.
    const std::vector<test_case> cases = {
        {"UTF-8", utf8, "", "", utf8},
        {"UTF-8 with a byte order mark", bom + utf8, "", "", bom + utf8},
        {"UTF-16LE with its mark", utf16(true, true), "", "UTF-16LE", bom + utf8},
        {"UTF-16BE with its mark", utf16(false, true), "", "UTF-16BE", bom + utf8},
        {"Windows-1252, with the euro sign",
         "Datum;Betrag\nB\xe4"
         "ckerei;1,50 \x80\n",
         "", "Windows-1252", utf8},
        {"Latin-1 without one, read as Windows-1252",
         "Kunde;Stra\xdf"
         "e;Betrag\nB\xe4"
         "ckerei Hoffmann;Hauptstra\xdf"
         "e 1;389,90\n",
         "", "Windows-1252",
         "Kunde;Stra\xc3\x9f"
         "e;Betrag\nB\xc3\xa4"
         "ckerei Hoffmann;Hauptstra\xc3\x9f"
         "e 1;389,90\n"},
        {"Cyrillic Windows-1251, told apart by uchardet",
         "\xd1\xf7\xe5\xf2;\xd1\xf3\xec\xec\xe0\n\xcf\xf0\xe8\xe2\xe5\xf2;1,50\n", "", "Windows-1251",
         "\xd0\xa1\xd1\x87\xd0\xb5\xd1\x82;\xd0\xa1\xd1\x83\xd0\xbc\xd0\xbc\xd0\xb0\n"
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82;1,50\n"},
        // uchardet takes these for ISO-8859-3 and ISO-8859-2: Latin code pages, read as Windows-1252.
        {"a short German text", "Kunde;Betrag\nM\xfcller;1,50\n", "", "Windows-1252",
         "Kunde;Betrag\nM\xc3\xbcller;1,50\n"},
        {"an Austrian one", "Land;Betrag\n\xd6sterreich;1,50\n", "", "Windows-1252",
         "Land;Betrag\n\xc3\x96sterreich;1,50\n"},
        {"--encoding latin1",
         "Stra\xdf"
         "e\n1\n",
         "latin1", "LATIN1",
         "Stra\xc3\x9f"
         "e\n1\n"},
        {"--encoding utf-16 takes the order from the mark", utf16(true, true), "utf-16", "UTF-16LE", bom + utf8},
        {"--encoding utf-16 without a mark is big endian", utf16(false, false), "UTF-16", "UTF-16BE", utf8},
        {"--encoding utf-8 reads the bytes as they are", "caf\xe9\n", "utf-8", "", "caf\xe9\n"},
    };
    for (const auto &c : cases) {
        // decode_text changes its argument in place, so it works on a copy and c.data stays intact
        // for the comparison after encoding.
        std::string data = c.data;
        EXPECT_EQ(decode_text(data, "f.csv", c.given), c.encoding) << c.name;
        EXPECT_EQ(data, c.text) << c.name;
        // A copy written back is the input again, byte for byte.
        EXPECT_EQ(encode_text(data, c.encoding, "m.csv"), c.data) << c.name;
    }
}

TEST(Encoding, AByteThatIsNoCharacterIsRefusedWhereItStands)
{
    struct test_case {
        std::string data;
        std::string given;
        std::string message;
    };
    // This ending is expected only where the encoding was detected; the first case names its
    // encoding and gets the message without it.
    const std::string guessed = " (which the text was taken to be; --encoding names the one it is in)";
    // The lengths 10 and 7 are passed because the data holds zero bytes, at which a plain literal
    // would end. In the second case the last unit is 0xdc00, a low surrogate with no high one
    // before it, standing after "b" at column 2. In the third, "b" lacks its second byte. In the
    // first, \x81 is the fourth byte of its line, though each \xe4 before it takes two bytes in
    // UTF-8.
    const std::vector<test_case> cases = {
        // 0x81 is no character of Windows-1252; the column counts characters, as the file's bytes.
        {"a;b\n\xe4\xe4;\x81\n", "windows-1252", "f.csv:2:4: the byte \\x81 is no character of Windows-1252"},
        {std::string("\xff\xfe"
                     "a\0\n\0"
                     "b\0\x00\xdc",
                     10),
         "", "f.csv:2:2: the bytes \\x00\\xdc are no character of UTF-16LE" + guessed},
        {std::string("\xff\xfe"
                     "a\0\n\0"
                     "b",
                     7),
         "", "f.csv:2:1: the input ends inside a character of UTF-16LE" + guessed},
    };
    for (const auto &c : cases) {
        std::string data = c.data;
        EXPECT_EQ(failure([&] { (void)decode_text(data, "f.csv", c.given); }), c.message) << c.message;
    }
}

TEST(Encoding, AnEncodingWithoutAConversionIsRefused)
{
    std::string data = "a\n";
    // The message shows the name in capitals, whichever way it was typed.
    EXPECT_EQ(failure([&] { (void)decode_text(data, "f.csv", "klingon"); }),
              "f.csv: the text, read as KLINGON, cannot be converted: this system has no conversion from it; "
              "--encoding names another");
}

TEST(Encoding, ACharacterTheEncodingCannotHoldIsNotWritten)
{
    // Latin-1 has no euro sign. The refusal names the file to be written and the line of the text,
    // here the second.
    EXPECT_EQ(failure([] { (void)encode_text("a\n1,50 \xe2\x82\xac\n", "LATIN1", "m.csv"); }),
              "m.csv: cannot be written in LATIN1, the input's: line 2 holds a character that it has none for");
}

TEST(Encoding, KnowsTheNamesThatIconvConverts)
{
    // Names are matched without regard to case, and aliases such as cp1252 count as known.
    for (const char *name : {"utf-8", "UTF8", "utf-16", "utf-16le", "windows-1252", "cp1252", "latin1", "utf-32"}) {
        EXPECT_TRUE(zeroset::cli::known_encoding(name)) << name;
    }
    EXPECT_FALSE(zeroset::cli::known_encoding("klingon"));
}

} // namespace
