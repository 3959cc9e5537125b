/*
 * Feeds columns of date texts to read_dates and single ones to read_date, then compares the
 * resulting days, written back by format_date, with what is expected. Two tables drive the column
 * tests: one holds columns that must be read, along with the day order reported for them, and the
 * other holds columns that must be refused with an exact message and index. Both pass line_of,
 * which turns an index into the place a message names. The last test reads dates without a column
 * around them, so each has to settle its own order.
 */
#include "date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zeroset::cli {
namespace {

std::string line_of(std::size_t i)
{
    return "line " + std::to_string(i + 2);
}

// `order` stays empty when no text has slashes, because dashes and dots fix the order by
// themselves. `detected` is true only where the column's own dates settled it, so an order that
// was given is reported with false.
struct column_case {
    const char *name;
    std::vector<std::string_view> texts;
    std::optional<day_order> given;
    std::vector<std::string> days; // as yyyy-mm-dd
    std::optional<day_order> order;
    bool detected;
};

TEST(Dates, ColumnsSettleTheirOrder)
{
    // In the third case 03/04/2024 could be either order until 31/01/2024 follows; 31 cannot be a
    // month, so the earlier text becomes 3 April too. The last case also covers spaces around a
    // date.
    const std::vector<column_case> cases{
        {"iso, with and without a time",
         {"2024-03-01", "2024-2-29 12:30:00", "2024-12-31T08:00"},
         {},
         {"2024-03-01", "2024-02-29", "2024-12-31"},
         {},
         false},
        {"dots are day first", {"01.03.2024", "9.12.2024"}, {}, {"2024-03-01", "2024-12-09"}, {}, false},
        {"a day above 12 first settles day first",
         {"03/04/2024", "31/01/2024"},
         {},
         {"2024-04-03", "2024-01-31"},
         day_order::day_first,
         true},
        {"a day above 12 second settles month first",
         {"03/04/2024", "01/31/2024"},
         {},
         {"2024-03-04", "2024-01-31"},
         day_order::month_first,
         true},
        {"the option settles an ambiguous column",
         {"03/04/2024"},
         day_order::month_first,
         {"2024-03-04"},
         day_order::month_first,
         false},
        {"mixed forms, slashes settled",
         {"2024-01-05", " 13/02/2024 ", "1.2.2024"},
         {},
         {"2024-01-05", "2024-02-13", "2024-02-01"},
         day_order::day_first,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<day_number> days;
        const date_style style = read_dates(c.texts, c.given, line_of, days);
        std::vector<std::string> shown;
        shown.reserve(days.size());
        for (const auto d : days) {
            shown.push_back(format_date(d));
        }
        // Comparing whole vectors also catches a day that is missing or one too many.
        EXPECT_EQ(shown, c.days);
        EXPECT_EQ(style.order, c.order);
        EXPECT_EQ(style.order_detected, c.detected);
    }
}

// `index` is the zero-based position of the text at fault: where two dates contradict each other
// it is the later one, and where nothing settles the order it is the slash date, not the ISO date
// before it.
struct refusal_case {
    const char *name;
    std::vector<std::string_view> texts;
    std::optional<day_order> given;
    std::size_t index;
    std::string message;
};

TEST(Dates, RefusalsNameTheDate)
{
    const std::vector<refusal_case> cases{
        {"both orders",
         {"31/01/2024", "01/31/2024"},
         {},
         1,
         "the dates say both orders: line 2 (31/01/2024) has the day first, line 3 (01/31/2024) the month; "
         "--date-order dmy or mdy says which is meant"},
        {"nothing settles slashes",
         {"2024-01-01", "03/04/2024"},
         {},
         1,
         "day or month first? No date of the column has a day above 12 to settle it (03/04/2024); --date-order dmy "
         "or mdy says which"},
        {"no such day", {"2024-01-01", "29.02.2023"}, {}, 1, "\"29.02.2023\" is not a date: the month has no day 29"},
        {"no such month under the order given",
         {"13/01/2024"},
         day_order::month_first,
         0,
         "\"13/01/2024\" is not a date: there is no month 13"},
        {"empty", {"2024-01-01", ""}, {}, 1, "no date: expected a date such as 2026-12-31, 31.12.2026 or 12/31/2026"},
        {"two-digit year",
         {"01.03.24"},
         {},
         0,
         "\"01.03.24\" is not a date: expected a date such as 2026-12-31, 31.12.2026 or 12/31/2026, with a year of "
         "four digits"},
        {"words after a date",
         {"2024-03-01 noon"},
         {},
         0,
         "\"2024-03-01 noon\" is not a date: expected year-month-day, and at most a time of day after it "
         "(2026-12-31 12:30:00)"},
        {"a serial number",
         {"45352"},
         {},
         0,
         "\"45352\" is not a date: expected a date such as 2026-12-31, 31.12.2026 or 12/31/2026"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<day_number> days;
        try {
            (void)read_dates(c.texts, c.given, line_of, days);
            // Reached only if nothing was thrown; the failure is recorded and the loop goes on to
            // the next case.
            ADD_FAILURE() << "read";
        } catch (const date_error &e) {
            EXPECT_EQ(e.index(), c.index);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Dates, OneDateReadAlone)
{
    EXPECT_EQ(format_date(read_date("2026-12-31", std::nullopt)), "2026-12-31");
    EXPECT_EQ(format_date(read_date("12/31/2026", std::nullopt)), "2026-12-31"); // a day above 12 says it
    EXPECT_EQ(format_date(read_date("03/04/2026", day_order::day_first)), "2026-04-03");
    // Neither 3 nor 4 is above 12 and no order is given, so a lone date is refused just as a
    // column would be.
    EXPECT_THROW((void)read_date("03/04/2026", std::nullopt), date_error);
    // Days count from 1970-01-01 as 0, so the next day is 1 and the day before is -1.
    EXPECT_EQ(read_date("1970-01-02", std::nullopt), 1);
    EXPECT_EQ(format_date(-1), "1969-12-31");
}

} // namespace
} // namespace zeroset::cli
