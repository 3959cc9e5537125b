/*
 * Checks how a table is cut down to the rows that meet given conditions and a date window. A
 * find_request carries the conditions, narrow_table removes the other rows from the table it is
 * given, and the narrowed it returns holds the removed rows, the counts and the conditions in
 * words. Conditions are joined by "and", the values within one by "or". Refusals are compared as
 * whole messages.
 */
#include "narrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeroset::cli {
namespace {

// A header name holds '=', a value ',' and another '='.
constexpr std::string_view ledger = "\"a=b\",name,amount,d\n"
                                    "x=1,\"K1,K7\",1,2026-01-01\n"
                                    "y,K1,2,2026-01-02\n"
                                    "x=1,K7,3,03.01.2026\n";

// from is the first date of the window, that day included; when it is empty the request names no
// date column.
struct narrowing_case {
    const char *name;
    std::vector<std::string> where;
    std::string from;
    std::vector<std::size_t> kept; // lines
    std::vector<std::string> conditions;
};

std::vector<std::size_t> lines(const std::vector<record> &records)
{
    std::vector<std::size_t> out;
    out.reserve(records.size());
    for (const auto &r : records) {
        out.push_back(r.line);
    }
    return out;
}

TEST(Narrowing, KeepsTheRowsEveryConditionHolds)
{
    const std::vector<narrowing_case> cases{
        {"a header name holding '=', given whole", {"a=b=x=1"}, "", {2, 4}, {R"(column "a=b" is "x=1")"}},
        {"a value holding ',' that the column has", {"name=K1,K7"}, "", {2}, {R"(column "name" is "K1,K7")"}},
        {"a comma list, blanks aside", {" name = K1 , K7 "}, "", {3, 4}, {R"(column "name" is "K1" or "K7")"}},
        {"a column by number", {"2=K7"}, "", {4}, {R"(column "name" is "K7")"}},
        {"no-break spaces around a value, as spreadsheets copy it",
         {"name=\xC2\xA0K7\xC2\xA0"},
         "",
         {4},
         {R"(column "name" is "K7")"}},
        {"every condition holds",
         {"a=b=y,x=1", "name=K1"},
         "",
         {3},
         {R"(column "a=b" is "y" or "x=1")", R"(column "name" is "K1")"}},
        {"a date window after the conditions",
         {"a=b=x=1"},
         "2026-01-02",
         {4},
         {R"(column "a=b" is "x=1")", R"(column "d" on or after 2026-01-02)"}},
        {"nothing kept", {"name=K9"}, "", {}, {R"(column "name" is "K9")"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        table t = read_csv_table(ledger, "l.csv", table_options{});
        find_request request;
        request.where = c.where;
        if (!c.from.empty()) {
            request.date_column = "d";
            request.from = c.from;
        }
        const narrowed n = narrow_table(request, t, "l.csv");
        EXPECT_EQ(lines(t.records), c.kept);
        std::vector<std::size_t> all = lines(t.records);
        const std::vector<std::size_t> out = lines(n.left_out);
        all.insert(all.end(), out.begin(), out.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<std::size_t>{2, 3, 4})); // nothing lost
        ASSERT_TRUE(n.kept.has_value());
        EXPECT_EQ(n.kept->kept, c.kept.size());
        EXPECT_EQ(n.kept->of, 3U);
        EXPECT_EQ(n.kept->conditions, c.conditions);
    }
}

TEST(Narrowing, RefusalsSayWhatAndWhere)
{
    const auto refusal = [](const find_request &request) {
        table t = read_csv_table("d,amount\n2026-01-01,1\nsoon,2\n", "l.csv", table_options{});
        try {
            (void)narrow_table(request, t, "l.csv");
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        // An empty string means nothing was refused, which none of the expected messages equals.
        return std::string();
    };
    find_request bad_date;
    bad_date.date_column = "d";
    bad_date.to = "2026-02-01";
    EXPECT_EQ(refusal(bad_date), "l.csv:3:1: column \"d\": \"soon\" is not a date: expected a date such as "
                                 "2026-12-31, 31.12.2026 or 12/31/2026");
    find_request no_equals;
    no_equals.where = {"d"};
    EXPECT_EQ(refusal(no_equals), "--where d: expected COLUMN=VALUE, or COLUMN=VALUE,VALUE,...");
    find_request bad_option_date;
    bad_option_date.where = {"d=2026-01-01"};
    bad_option_date.date_column = "d";
    // Both numbers can be a month, so the option's own date is refused: it could be 2 March or 3
    // February.
    bad_option_date.to = "02/03/2026";
    EXPECT_EQ(refusal(bad_option_date), "--to: 02/03/2026: day or month first? Write it as year-month-day "
                                        "(2026-12-31), or say it with --date-order dmy or mdy");
}

} // namespace
} // namespace zeroset::cli
