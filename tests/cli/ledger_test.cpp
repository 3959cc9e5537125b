/*
 * Checks what ledger rows mean beyond their numbers: currencies, totals, rows with no amount, and
 * signs from markers or a credit column. A short CSV is paired with a given, and read_ledger_text
 * takes both through table, column selection, layout, rows and read_ledger. The outcome holds
 * either the values and what was left out, or the message of the refusal. Its reading also feeds
 * ledger_said, whose sentence is compared where the report matters.
 */
#include "ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace zeroset::cli;

// The defaults read the column amount, take signs from the amounts themselves and aim at 0, so a
// case sets just what it is about. The target is text because it may name a currency, as 10 USD
// does.
struct given {
    std::string value = "amount";
    std::string currency; // a currency column
    std::string sign;     // a marker column, or with debit_credit the credit column
    sign_source signs = sign_source::amount;
    ledger_options options;
    std::string target = "0";
};

// After a refusal values and left_out are empty, because they are filled once read_ledger has
// returned. An empty refused means the reading succeeded.
struct outcome {
    std::vector<std::int64_t> values;
    reading read;
    std::vector<std::size_t> left_out; // their lines
    std::string refused;               // the message of a refusal
};

// A CSV ledger read as the command reads it, with the rows' meaning.
outcome read_ledger_text(const std::string &csv, const given &g)
{
    outcome o;
    try {
        table t = read_csv_table(csv, "l.csv", table_options{});
        const selection chosen = select_columns(t, "l.csv", csv_columns{g.value, {}});
        ledger_layout layout{t.width > 1, chosen.value, column_name(t, chosen.value), g.signs, {}, {}};
        // An empty name means no such column, so the layout keeps its empty default. With
        // debit_credit the value column is the debit side and this one the credit side.
        if (!g.sign.empty()) {
            layout.sign = column_beside(t, select_column(t, "l.csv", g.sign, "--sign-column"));
        }
        if (!g.currency.empty()) {
            layout.currency = column_beside(t, select_column(t, "l.csv", g.currency, "--currency-column"));
        }
        std::vector<row> rows = table_rows(t, "l.csv", chosen);
        std::vector<row> left_out;
        std::int64_t target = 0;
        // read_ledger moves rows out of rows into left_out, so both must be read after the call.
        // The empty amount_options leaves the decimals to the column: 100,00 becomes 10000, while
        // a column of whole numbers keeps 10 as 10.
        read_ledger(rows, left_out, value_column{"l.csv", column_description(t, chosen.value), false}, layout, g.target,
                    amount_options{}, g.options, target, o.read);
        for (const auto &r : rows) {
            o.values.push_back(r.value);
        }
        for (const auto &r : left_out) {
            o.left_out.push_back(r.line);
        }
    } catch (const std::exception &e) {
        // A refusal is kept as text instead of failing the test, so a case can compare the whole
        // message.
        o.refused = e.what();
    }
    return o;
}

using lines = std::vector<std::size_t>;
using values = std::vector<std::int64_t>;

const std::string currencies = "date;invoice;amount\n"
                               "2024-03-01;INV-1;100,00 EUR\n"
                               "2024-03-02;INV-2;50,00 USD\n"
                               "2024-03-03;INV-3;-100,00 \xE2\x82\xAC\n" // the euro sign is EUR too
                               "2024-03-04;INV-4;-50,00 USD\n"
                               "2024-03-05;INV-5;20,00\n";

TEST(LedgerRows, AColumnOfTwoCurrenciesIsRefusedOrOneIsKept)
{
    EXPECT_EQ(read_ledger_text(currencies, {}).refused,
              "l.csv:3:18: column \"amount\": line 3 is in USD, line 2 in EUR: a column that mixes currencies is not "
              "summed (--currency EUR keeps the rows of one)");
    given eur;
    eur.options.currency = "EUR";
    const outcome kept = read_ledger_text(currencies, eur);
    EXPECT_EQ(kept.refused, "");
    // A row that names no currency is kept with those of the one kept.
    EXPECT_EQ(kept.values, (values{10000, -10000, 2000}));
    EXPECT_EQ(kept.read.other_currency, (lines{3, 5}));
    EXPECT_EQ(kept.left_out, (lines{3, 5}));
    EXPECT_EQ(kept.read.currency, "EUR");
    EXPECT_EQ(ledger_said(kept.read), "Left out 2 rows in another currency than EUR (lines 3 and 5).");

    given gbp;
    gbp.options.currency = "GBP";
    EXPECT_EQ(read_ledger_text(currencies, gbp).refused,
              "l.csv: --currency GBP: no row of column \"amount\" is in GBP (it holds EUR and USD)");
    // Where no amount names a currency, keeping the rows as GBP would be a guess, so this is
    // refused. The unnamed row of currencies was kept above because other rows do name EUR.
    EXPECT_EQ(read_ledger_text("amount\n1\n-1\n", gbp).refused,
              "l.csv: --currency GBP: no amount of column \"amount\" names a currency, so none can be told from "
              "another");
    // The target's currency is the values'.
    eur.target = "10 USD";
    EXPECT_EQ(read_ledger_text(currencies, eur).refused, "--target: \"10 USD\" is in USD, the values in EUR");
    eur.target = "\xE2\x82\xAC 20";
    EXPECT_EQ(read_ledger_text(currencies, eur).refused, "");
    EXPECT_EQ(currency_named("\xE2\x82\xAC"), "EUR");
    EXPECT_EQ(currency_named("usd"), "USD");
    EXPECT_EQ(currency_named("dollars"), "");
}

// A column of its own may give each row's currency; it must agree with the
// amount's where both say one.
TEST(LedgerRows, ACurrencyColumn)
{
    const std::string csv = "ref;amount;cur\nR1;100,00;EUR\nR2;50,00;usd\nZ1;-100,00 EUR;\nZ2;-50,00;$\n";
    given g;
    g.currency = "cur";
    EXPECT_EQ(read_ledger_text(csv, g).refused,
              "l.csv:3:4: column \"amount\": line 3 is in USD, line 2 in EUR: a column that mixes currencies is not "
              "summed (--currency EUR keeps the rows of one)");
    g.options.currency = "USD";
    const outcome usd = read_ledger_text(csv, g);
    EXPECT_EQ(usd.refused, "");
    EXPECT_EQ(usd.values, (values{5000}));
    EXPECT_EQ(usd.read.other_currency, (lines{2, 4, 5}));
    EXPECT_EQ(read_ledger_text("ref;amount;cur\nR1;100,00 USD;EUR\n", g).refused,
              "l.csv:2:4: column \"amount\": \"100,00 USD\" is in USD, but column \"cur\" says EUR");
    EXPECT_EQ(read_ledger_text("ref;amount;cur\nR1;100,00;Euro\n", g).refused,
              "l.csv:2:11: column \"cur\": \"Euro\" is no currency");
}

TEST(LedgerRows, ATotalLineIsLeftOutAndSaid)
{
    struct total_case {
        const char *name;
        std::string csv;
        lines totals;
        values kept;
    };
    const std::string head = "date;invoice;text;amount\n";
    const std::vector<total_case> cases = {
        {"a total at the end, by its label", head + "d1;R1;x;10\nd2;R2;x;20\nSumme;;;30\n", {4}, {10, 20}},
        {"a total with its other fields empty", head + "d1;R1;x;10\nd2;R2;x;20\n;;;30\n", {4}, {10, 20}},
        {"a total at the top: the sum of all the others",
         head + "Total:;;;30\nd1;R1;x;10\nd2;R2;x;20\n",
         {2},
         {10, 20}},
        {"subtotals and a total",
         head + "d1;R1;x;10\nd2;R2;x;20\nZwischensumme;;;30\nd3;R3;x;5\n;;Summe;5\n;;Gesamt;35\n",
         {4, 6, 7},
         {10, 20, 5}},
        // An invoice that happens to be the sum of those above has its own number and date.
        {"an invoice equal to the rows above", head + "d1;R1;x;10\nd2;R2;x;20\nd3;R3;x;30\n", {}, {10, 20, 30}},
        // A balanced ledger makes 0 the sum of all others: a zero row is no total.
        {"a zero row of a balanced ledger", head + "d1;R1;x;10\nd2;R2;x;-10\n;;;0\n", {}, {10, -10, 0}},
        // Amounts with a note column that is mostly empty: an empty note tells nothing.
        {"bare amounts", "amount;note\n10;\n20;\n30;\n", {}, {10, 20, 30}},
        {"bare amounts and a named total", "amount;note\n10;\n20;\n30;Summe\n", {4}, {10, 20}},
        {"a named total of 0 under a balanced ledger", head + "d1;R1;x;10\nd2;R2;x;-10\nSumme;;;0\n", {4}, {10, -10}},
        {"a total word on a row that is no total", head + "d1;R1;x;10\nd2;R2;Summe;25\n", {}, {10, 25}},
    };
    for (const auto &c : cases) {
        const outcome o = read_ledger_text(c.csv, {});
        EXPECT_EQ(o.refused, "") << c.name;
        EXPECT_EQ(o.read.totals, c.totals) << c.name;
        EXPECT_EQ(o.values, c.kept) << c.name;
        given keep;
        keep.options.keep_totals = true;
        // With keep_totals the totals come back as values, so the count must be the kept rows plus
        // the totals; a smaller one would mean a row was lost.
        EXPECT_EQ(read_ledger_text(c.csv, keep).values.size(), c.kept.size() + c.totals.size()) << c.name;
    }
    EXPECT_EQ(ledger_said(read_ledger_text(cases[0].csv, {}).read),
              "Left out line 4 as a total (the sum of the rows above or of all the others; --keep-totals reads it as "
              "a row).");
}

TEST(LedgerRows, RowsWithNoAmountAreLeftOutUnlessStrict)
{
    const std::string csv = "Datum;Beleg;Text;amount\n"
                            "2024-01-05;RE-101;Lieferung;120,00\n"
                            "2024-01-06;RE-102;storniert;\n"
                            "2024-01-09;RE-103;Gutschrift;-120,00\n"
                            "Anzahl Posten: 3;;;\n";
    const outcome o = read_ledger_text(csv, {});
    EXPECT_EQ(o.refused, "");
    EXPECT_EQ(o.values, (values{12000, -12000}));
    EXPECT_EQ(o.read.empty, (lines{3, 5}));
    EXPECT_EQ(ledger_said(o.read), "Left out 2 rows with no amount (lines 3 and 5).");
    given strict;
    strict.options.strict = true;
    EXPECT_EQ(read_ledger_text(csv, strict).refused,
              "l.csv:3:29: column \"amount\": no amount (--strict refuses a row without one)");
}

TEST(LedgerRows, SignsFromMarkersAndDebitCreditColumns)
{
    struct sign_case {
        const char *name;
        std::string csv;
        given g;
        values kept;
        std::string refused;
    };
    given markers;
    markers.sign = "S/H";
    markers.signs = sign_source::marker_column;
    given debit_credit;
    debit_credit.value = "Soll";
    debit_credit.sign = "Haben";
    debit_credit.signs = sign_source::debit_credit;
    // Debit (S, DR, Soll) is positive and credit (H, CR, Haben, C) negative. A debit of 0,00
    // beside a credit of 500,00 is no clash and gives -50000, while 1.500,00 beside 2,00 is
    // refused. The Summe row holds both sides and is still left out as a total, not refused.
    const std::vector<sign_case> cases = {
        {"S and H after the amounts",
         "ref;amount\nR1;1.500,00 S\nZ1;1.000,00 H\nZ2;500,00H\n",
         {},
         {150000, -100000, -50000},
         ""},
        {"DR and CR after the amounts",
         "ref,amount\nR1,1500.00 DR\nZ1,1000.00 CR\nZ2,\"1,000.00 Cr\"\n",
         {},
         {150000, -100000, -100000},
         ""},
        {"Soll and Haben after the amounts", "ref;amount\nR1;12,50 Soll\nZ1;12,50 Haben\n", {}, {1250, -1250}, ""},
        {"a row without its marker",
         "ref;amount\nR1;1.500,00 S\nZ1;1.000,00\n",
         {},
         {},
         "l.csv:3:4: column \"amount\": \"1.000,00\" has no debit or credit marker, but line 2 has one (\"S\"): the "
         "column's signs would mean two things"},
        {"a sign and a marker",
         "ref;amount\nR1;-1.500,00 H\n",
         {},
         {},
         "l.csv:2:4: column \"amount\": \"-1.500,00 H\" has a sign of its own and the credit marker \"H\": give one of "
         "them"},
        {"a marker column",
         "ref;amount;S/H\nR1;1.500,00;S\nZ1;1.000,00;h\nZ2;500,00;C\n",
         markers,
         {150000, -100000, -50000},
         ""},
        {"an unknown marker",
         "ref;amount;S/H\nR1;1.500,00;X\n",
         markers,
         {},
         "l.csv:2:13: column \"S/H\": \"X\" is no debit or credit marker (S or H, Soll or Haben, D or C, DR or CR, "
         "Debit or Credit)"},
        {"debit and credit columns",
         "ref;Soll;Haben\nR1;1.500,00;\nZ1;;1.000,00\nZ2;0,00;500,00\n",
         debit_credit,
         {150000, -100000, -50000},
         ""},
        {"a row with a debit and a credit",
         "ref;Soll;Haben\nR1;1.500,00;2,00\n",
         debit_credit,
         {},
         R"(l.csv:2:13: both column "Soll" and column "Haben" hold an amount; a row is a debit or a credit)"},
        {"a total of both columns",
         "ref;Soll;Haben\nR1;1.500,00;\nZ1;;1.000,00\nSumme;1.500,00;1.000,00\n",
         debit_credit,
         {150000, -100000},
         ""},
        {"a short row's missing credit",
         "ref;Soll;Haben\nR1;1.500,00\nZ1;;1.500,00\n",
         debit_credit,
         {150000, -150000},
         ""},
    };
    for (const auto &c : cases) {
        const outcome o = read_ledger_text(c.csv, c.g);
        EXPECT_EQ(o.refused, c.refused) << c.name;
        EXPECT_EQ(o.values, c.kept) << c.name;
    }
    // cases[0] here and cases[7] below are picked by position, so inserting a case before them
    // means changing these indexes too.
    EXPECT_EQ(read_ledger_text(cases[0].csv, {}).read.signs, sign_source::suffix);
    // Markers on rows of another currency only, which are left out, say nothing of the rows read.
    given eur;
    eur.options.currency = "EUR";
    const outcome other = read_ledger_text("ref;amount\nR1;5,00 EUR\nR2;5,00 USD H\nR3;-5,00 EUR\n", eur);
    EXPECT_EQ(other.refused, "");
    EXPECT_EQ(other.values, (values{500, -500}));
    EXPECT_EQ(other.read.signs, sign_source::amount);
    EXPECT_EQ(read_ledger_text(cases[7].csv, debit_credit).read.sign_columns,
              (std::vector<std::string>{"Soll", "Haben"}));
}

} // namespace
