/*
 * Checks the amounts read from plain text and from one column of a CSV, and the place reported for
 * each value or refusal. Readings that succeed are flattened by summary into one string of lines,
 * columns, texts, values and labels. Readings that fail go through failure, and the start of the
 * message is compared, since that is where file, line and column stand. Values are whole numbers
 * scaled by the decimals passed in.
 */
#include "failure.h"
#include "input.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using zeroset::cli::csv_columns;
using zeroset::cli::read_csv;
using zeroset::cli::read_plain;
using zeroset::cli::row;

// "line:column:text=value" for each row, to compare a whole reading at once.
std::string summary(const std::vector<row> &rows)
{
    std::string out;
    for (const auto &r : rows) {
        // Text and value stand side by side so that a wrong scale shows: -12.30 read with 2
        // decimals gives -12.30=-1230.
        out += std::to_string(r.line) + ":" + std::to_string(r.column) + ":" + r.text + "=" + std::to_string(r.value);
        for (const auto &label : r.labels) {
            out += "[" + label + "]";
        }
        out += " ";
    }
    return out;
}

using zeroset::cli::testing::failure;

TEST(PlainInput, SkipsBlanksAndCommentsAndKeepsLinesAndColumns)
{
    const std::string data = "\xEF\xBB\xBF"
                             "5\n"
                             "\n"
                             "# a comment\n"
                             "   -3   # rent\r\n"
                             "\t+2\n"
                             "7";
    EXPECT_EQ(summary(read_plain(data, "a.txt", 0)), "1:4:5=5 4:4:-3=-3 5:2:+2=2 6:1:7=7 ");
    EXPECT_EQ(summary(read_plain("", "a.txt", 0)), "");
    EXPECT_EQ(summary(read_plain("\n\n# only comments\n", "a.txt", 0)), "");
    EXPECT_EQ(summary(read_plain("-12.30\n1\n", "a.txt", 2)), "1:1:-12.30=-1230 2:1:1=100 ");
}

TEST(PlainInput, RejectionsNameFileLineAndColumn)
{
    struct rejected {
        const char *data;
        int decimals;
        const char *message; // the start of the message
    };
    // The place is the offending character where one can be named, or else the start of the value:
    // the x of 12x is in column 5 after two blanks, and 1.2551 is refused at its third decimal.
    // 1,000 has two readings, so it is refused at column 1.
    const rejected cases[] = {
        {"1\n2 3\n", 0, "a.txt:2:3: one value per line"},
        {"1\n  12x\n", 0, "a.txt:2:5: \"12x\" is not an amount: unexpected 'x'"},
        {"1.5\n", 0, "a.txt:1:2: \"1.5\" is not an amount: it is not a whole number"},
        {"1.2551\n", 2, "a.txt:1:5: \"1.2551\" is not an amount: it has 4 decimals"},
        {"1,000\n", 2, "a.txt:1:1: \"1,000\" could be 1000 or 1.000"},
        {"1e3\n", 0, "a.txt:1:2: \"1e3\" is not an amount: it has an exponent"},
        {"1\nab cd\n", 0, "a.txt:2:1: \"ab\" is not an amount: it starts with 'a'"},
        {"\xEF\xBB\xBFx\n", 0, "a.txt:1:4: \"x\" is not an amount"},
        {"99999999999999999999\n", 0, "a.txt:1:1: \"99999999999999999999\" is not an amount: it does not fit"},
    };
    for (const auto &c : cases) {
        const std::string message = failure([&] { (void)read_plain(c.data, "a.txt", c.decimals); });
        EXPECT_EQ(message.rfind(c.message, 0), 0U) << c.data << " gave: " << message;
    }
}

TEST(CsvInput, ReadsQuotedFieldsByNameOrNumberWithLabels)
{
    const std::string data = "date,amount,\"invoice, ref\"\r\n"
                             "2024-01-02,\"-1,50.0\",x\r\n";
    // Thousands separators out of step are refused inside quotes too, at the field.
    EXPECT_EQ(failure([&] {
                  (void)read_csv(data, "l.csv", csv_columns{"amount", {"invoice, ref"}}, 2);
              }).rfind("l.csv:2:12: column \"amount\": \"-1,50.0\" is not an amount: thousands separators group 3", 0),
              0U);

    const std::string ledger = "date,amount,invoice\n"
                               "2024-01-02,-12.30,\"INV \"\"7\"\"\"\n"
                               "\n"
                               "2024-01-03, 4.1 ,\"two\nlines\"\n"
                               "2024-01-04,\"8.20\",\n";
    EXPECT_EQ(summary(read_csv(ledger, "l.csv", csv_columns{"amount", {"invoice"}}, 2)),
              "2:12:-12.30=-1230[INV \"7\"] 4:12:4.1=410[two\nlines] 6:12:8.20=820[] ");
    EXPECT_EQ(summary(read_csv(ledger, "l.csv", csv_columns{"2", {"3"}}, 2)),
              summary(read_csv(ledger, "l.csv", csv_columns{"amount", {"invoice"}}, 2)));
    // With no column named, a header of one column is enough to choose it; two columns make
    // --column necessary, as the rejections below show.
    EXPECT_EQ(summary(read_csv("amount\n1\n2", "o.csv", csv_columns{}, 0)), "2:1:1=1 3:1:2=2 ");
    EXPECT_EQ(summary(read_csv("amount\n", "o.csv", csv_columns{}, 0)), "");
}

TEST(CsvInput, RejectionsNameFileLineAndColumn)
{
    struct rejected {
        const char *data;
        const char *column;
        const char *message;
    };
    // Malformed quoting is placed at the character that breaks it: the quote after 4 at column 4,
    // the x after the closed "2" at column 6. A quote that is never closed is placed where it
    // opens, at 3:3, not at the end of the text.
    const rejected cases[] = {
        {"", "amount", "c.csv:1:1: no header row"},
        {"a,b\n1,2\n", "", R"(c.csv:1:1: --column is needed: the header has 2 columns ("a", "b"))"},
        {"a,b\n1,2\n", "amount", R"(c.csv:1:1: --column: no column named "amount" in the header ("a", "b"))"},
        {"a,b\n1,2\n", "3", "c.csv:1:1: --column 3: the header has 2 columns"},
        {"a,b\n1,2\n", "0", "c.csv:1:1: --column 0: the header has 2 columns"},
        {"a\n1\n", "2", "c.csv:1:1: --column 2: the header has 1 column,"},
        {"a,a\n1,2\n", "a", "c.csv:1:1: --column: the header names \"a\" twice"},
        {"a,b\n1,2\n3\n", "b", R"(c.csv:3:1: this row has 1 field; column 2 ("b") is missing)"},
        {"a,b\n1,2\n3,\n", "b", R"(c.csv:3:3: column "b": "" is not an amount: it is empty)"},
        {"a,b\n1,2\n3,4\"5\n", "b", "c.csv:3:4: malformed CSV"},
        {"a,b\n1,\"2\"x\n", "b", "c.csv:2:6: malformed CSV"},
        {"a,b\n1,2\n3,\"4\n5\n", "b", "c.csv:3:3: a quoted field that is never closed"},
    };
    for (const auto &c : cases) {
        const std::string message = failure([&] { (void)read_csv(c.data, "c.csv", csv_columns{c.column, {}}, 0); });
        EXPECT_EQ(message.rfind(c.message, 0), 0U) << c.data << " gave: " << message;
    }
}

} // namespace
