/*
 * Checks how a table's header row is found below title lines, how the delimiter is detected, how
 * text is cut at a line, and how sheet rows are brought to the header's width. The CSV cases read
 * text with read_csv_table and pass the table to place_header, which changes it in place and
 * returns a line number. summary then flattens the changed table into one string, so header,
 * fields and row lines are compared together. The sheet case builds its table by hand instead.
 */
#include "failure.h"
#include "header.h"
#include "input.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using zeroset::cli::place_header;
using zeroset::cli::read_csv_table;
using zeroset::cli::table;

using zeroset::cli::testing::failure;

// "line:field|field" for the header, then each row's line, to compare a
// whole reading at once.
std::string summary(const table &t)
{
    std::string out = t.header ? std::to_string(t.header->line) + ":" : "none:";
    for (const auto &f : t.header ? t.header->fields : std::vector<std::string>{}) {
        out += f + "|";
    }
    out += " rows";
    for (const auto &r : t.records) {
        out += " " + std::to_string(r.line);
    }
    return out;
}

TEST(Header, TitleRowsAboveTheHeaderAreFoundAndLeftOut)
{
    struct test_case {
        const char *name;
        std::string data;
        std::optional<std::size_t> header_row;
        std::size_t said; // the line place_header says; 0: the first row, as always
        std::string table;
    };
    // Both data rows are three fields wide, and their line numbers tell how much came before them:
    // 2 and 3 after a header alone, 4 and 5 after two title lines and a header.
    const std::string rows = "01.03.2024;RE-1;1.842,50 \xe2\x82\xac\n02.03.2024;RE-2;(240,00 \xe2\x82\xac)\n";
    const std::vector<test_case> cases = {
        {"a header on the first line", "Datum;Beleg;Betrag\n" + rows, std::nullopt, 0,
         "1:Datum|Beleg|Betrag| rows 2 3"},
        {"two title lines", "Offene Posten\nStand: 31.03.2024, in EUR\nDatum;Beleg;Betrag\n" + rows, std::nullopt, 3,
         "3:Datum|Beleg|Betrag| rows 4 5"},
        {"a title padded with delimiters, a blank line", "Offene Posten;;\n\nDatum;Beleg;Betrag\n" + rows, std::nullopt,
         3, "3:Datum|Beleg|Betrag| rows 4 5"},
        {"a header with an empty name stays the first", "Datum;;Betrag\n" + rows, std::nullopt, 0,
         "1:Datum||Betrag| rows 2 3"},
        {"a narrow first row and no header below it stays the header", "Datum;Betrag\n" + rows, std::nullopt, 0,
         "1:Datum|Betrag| rows 2 3"},
        {"a wide row of amounts is no header", "Titel\n1;2;3\nDatum;Beleg;Betrag\n" + rows, std::nullopt, 0,
         "1:Titel| rows 2 3 4 5"},
        {"--header-row", "Titel\n1;2;3\nDatum;Beleg;Betrag\n" + rows, 3, 3, "3:Datum|Beleg|Betrag| rows 4 5"},
        {"--header-row 1", "Datum;Beleg;Betrag\n" + rows, 1, 0, "1:Datum|Beleg|Betrag| rows 2 3"},
    };
    for (const auto &c : cases) {
        table t = read_csv_table(c.data, "f.csv", {';', true});
        EXPECT_EQ(place_header(t, "f.csv", c.header_row), c.said) << c.name;
        EXPECT_EQ(summary(t), c.table) << c.name;
        // The width follows the header: it is 1 where Titel stays the header, although the rows
        // below it have three fields.
        EXPECT_EQ(t.width, t.header->fields.size()) << c.name;
    }
}

TEST(Header, HeaderRowMustNameALineThatStartsARow)
{
    const std::string data = "Titel\n\nDatum;Betrag\n\"a\nb\";1\nc;2\n";
    for (const auto &[given, message] : std::vector<std::pair<std::size_t, std::string>>{
             {2, "f.csv:2:1: --header-row 2: no row starts on this line (it is empty, or inside a quoted field)"},
             {5, "f.csv:5:1: --header-row 5: no row starts on this line (it is empty, or inside a quoted field)"},
             {7, "f.csv: --header-row 7: the last row is on line 6"}}) {
        table t = read_csv_table(data, "f.csv", {});
        const std::size_t line = given;
        EXPECT_EQ(failure([&] { (void)place_header(t, "f.csv", line); }), message);
    }
}

TEST(Header, TheDelimiterIsReadBelowTitleLines)
{
    struct test_case {
        const char *name;
        std::string data;
        char delimiter;
    };
    // The one-column texts hold no ';' at all, so the ';' expected there is what detection falls
    // back on once the commas are taken as part of the amounts.
    const std::vector<test_case> cases = {
        {"a title without a delimiter", "Offene Posten\nDatum;Betrag\n01.03.;1,50\n02.03.;2,50\n", ';'},
        {"a second title with a comma",
         "Offene Posten\nStand: 31.03., in EUR\nDatum;Betrag\n01.03.;1,50\n02.03.;2,50\n", ';'},
        // A first line that holds one reads as it always has.
        {"a header that rows hold less often", "Datum;Betrag;Notiz\n01.03.;1,50\n02.03.;(240,00)\n", ';'},
        {"tabs below a title", "Offene Posten\nDatum\tBetrag\n01.03.\t1,50\n", '\t'},
        // Decimal commas below a header of one column are no delimiter.
        {"one column of decimal commas", "Betrag\n1,50\n2,50\n", ';'},
        {"one column of thousands", "amount\n1,234.50\n2,000.00\n", ';'},
        {"one column, negatives in parentheses", "Betrag\n5\n(1,50)\n(2,50)\n", ';'},
        {"one column, a negative with a code", "Betrag\n5\n(1,50 EUR)\n", ';'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zeroset::cli::detect_delimiter(c.data), c.delimiter) << c.name;
    }
}

TEST(Header, TheLinesFromTheGivenHeaderOn)
{
    const std::string data = "a\r\nb\nc";
    for (const auto &[line, rest] :
         std::vector<std::pair<std::size_t, std::string>>{{1, data}, {2, "b\nc"}, {3, "c"}, {4, ""}}) {
        EXPECT_EQ(zeroset::cli::from_line(data, line), rest) << line;
    }
}

TEST(Header, ASheetsRowsAreGivenTheHeadersWidth)
{
    // A merged title cell above the table: its reader ends each row at its
    // last cell that holds something.
    table t;
    t.text = false;
    const auto row = [](std::size_t line, std::vector<std::string> fields) {
        zeroset::cli::record r;
        r.line = line;
        r.fields = std::move(fields);
        // fields, kinds and places run in parallel, one entry for each cell, so they are built to
        // the same length here.
        r.kinds.assign(r.fields.size(), zeroset::cli::cell_kind::text);
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            r.places.push_back({line, k + 1});
        }
        return r;
    };
    t.header = row(1, {"Offene Posten"});
    t.records = {row(3, {"Datum", "Beleg", "Notiz"}), row(4, {"01.03.2024", "RE-1"}),
                 row(5, {"02.03.2024", "RE-2", "bar"})};
    t.records[1].kinds[1] = zeroset::cli::cell_kind::number;
    t.width = 1;
    EXPECT_EQ(place_header(t, "b.xlsx", std::nullopt), 3U);
    EXPECT_EQ(summary(t), "3:Datum|Beleg|Notiz| rows 4 5");
    EXPECT_EQ(t.width, 3U);
    for (const auto &r : t.records) {
        EXPECT_EQ(r.fields.size(), 3U);
        EXPECT_EQ(r.kinds.size(), 3U);
        EXPECT_EQ(r.places.size(), 3U);
        EXPECT_EQ(r.places[2].column, 3U);
        EXPECT_EQ(r.places[2].line, r.line);
    }
}

} // namespace
