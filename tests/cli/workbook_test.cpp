// A workbook's numbers as its cells show them: the decimals that number
// formats fix, and the rounding of stored numbers.
#include "cell_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zeroset::cli::format_of_code;

// An empty count with date false means a number whose decimals the code leaves open, as with
// General, exponents, fractions or scaled thousands; with date true the cell is no plain number at
// all.
TEST(NumberFormat, CodesThatFixTheDecimalsAndThoseThatDoNot)
{
    struct format_case {
        const char *code;
        // Decimals of the stored value, not of the text shown: 0.0% gives 3, since 12.5% is stored
        // as 0.125. Empty when no single count holds, as in 0.00;(0.0), where one section has two
        // and the other one.
        std::optional<int> decimals;
        bool date;
    };
    const format_case cases[] = {
        {"0.00", 2, false},
        {"#,##0.00\\ \"\xE2\x82\xAC\";[Red]\\-#,##0.00\\ \"\xE2\x82\xAC\"", 2, false},
        {"[$\xE2\x82\xAC-407]\\ #,##0.00", 2, false},
        {"_-* #,##0.00\\ _\xE2\x82\xAC_-;\\-* #,##0.00\\ _\xE2\x82\xAC_-;_-* \"-\"??\\ _\xE2\x82\xAC_-;_-@_-", 2,
         false},
        {"#,##0", 0, false},
        {"0.0%", 3, false},
        {"\"Total: \"0.000", 3, false},
        {"0.00;(0.0)", std::nullopt, false}, // sections that disagree
        {"General", std::nullopt, false},
        {"0.00E+00", std::nullopt, false},
        {"# ?/?", std::nullopt, false},
        {"#,##0,", std::nullopt, false}, // thousands, scaled
        {"@", std::nullopt, false},
        {"dd.mm.yyyy", std::nullopt, true},
        {"[h]:mm", std::nullopt, true},
        {"[Red]0.00", 2, false},
    };
    for (const auto &c : cases) {
        const zeroset::cli::number_format f = format_of_code(c.code);
        EXPECT_EQ(f.decimals, c.decimals) << c.code;
        EXPECT_EQ(f.date, c.date) << c.code;
    }
    // Formats given by number instead of code: 0 is General, 3 and 4 group thousands with no or
    // two decimals, 14 is a date.
    EXPECT_EQ(zeroset::cli::builtin_format(0).decimals, std::nullopt);
    EXPECT_EQ(zeroset::cli::builtin_format(4).decimals, 2);
    EXPECT_EQ(zeroset::cli::builtin_format(3).decimals, 0);
    EXPECT_TRUE(zeroset::cli::builtin_format(14).date);
}

// Rounding works on decimal text, half away from zero: 2.675 becomes 2.68, where the nearest
// double lies just below and would give 2.67.
TEST(NumberFormat, StoredNumbersRoundAsASpreadsheetShowsThem)
{
    struct round_case {
        const char *plain;
        int digits;
        // Leading zeros don't count, so -0.001 stays whole, and trailing decimal zeros are
        // dropped.
        const char *significant; // to `digits` significant digits
        // Padded with zeros to the full count; a negative that rounds to zero loses its sign.
        const char *fixed;       // to `digits` decimals
    };
    const round_case cases[] = {
        {"0.30000000000000004", 15, "0.3", "0.300000000000000"},
        {"733.3018", 2, "730", "733.30"},
        {"266.70399", 2, "270", "266.70"},
        {"2.675", 2, "2.7", "2.68"},
        {"-2.675", 2, "-2.7", "-2.68"},
        {"999.995", 2, "1000", "1000.00"},
        {"-0.001", 2, "-0.001", "0.00"},
        {"119", 2, "120", "119.00"},
        {"0", 2, "0", "0.00"},
        {"99999999999999.99", 15, "100000000000000", "99999999999999.990000000000000"},
        {"0.000123456789012345678", 15, "0.000123456789012346", "0.000123456789012"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zeroset::cli::round_significant(c.plain, c.digits), c.significant) << c.plain;
        EXPECT_EQ(zeroset::cli::round_decimals(c.plain, c.digits), c.fixed) << c.plain;
    }
    // Compared by value without rounding: a trailing zero makes no difference, further nonzero
    // digits do.
    EXPECT_TRUE(zeroset::cli::same_decimal("733.30", "733.3"));
    EXPECT_FALSE(zeroset::cli::same_decimal("733.30", "733.3018"));
}

} // namespace
