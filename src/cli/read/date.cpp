/*
 * Turns dates written as text into day numbers counted from 1970-01-01, and writes such numbers
 * back as year-month-day. Each text is first split into its numbers and its form, with the order
 * of a slashed date left open; day_of then assigns month and day and checks them against the
 * calendar. For a column the split runs over all texts before any day is computed, because one
 * value can settle the order for the others. A text that cannot be read ends the call with a
 * date_error that carries its index.
 */
#include "date.h"

#include "text.h"

#include <chrono>

namespace zeroset::cli {

namespace {

// The separator picks the form, and the form fixes which number is the month, except with slashes,
// where either may be.
enum class date_form { iso, dots, slashes };

// A date as written, before the order of a date with slashes is known.
struct written_date {
    date_form form = date_form::iso;
    int year = 0;
    unsigned first = 0; // iso: the month; dots: the day; slashes: either
    // iso: the day; dots: the month; slashes: whichever `first` is not
    unsigned second = 0;
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Up to `most` digits at `at`, at least one; nullopt when none is there.
std::optional<unsigned> digits(std::string_view text, std::size_t &at, std::size_t least, std::size_t most)
{
    // Nine digits are the most a caller asks for, so the value fits 32 bits.
    unsigned value = 0;
    std::size_t n = 0;
    while (at < text.size() && digit(text[at]) && n < most) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
        ++n;
    }
    // A digit left over after `most` refuses the whole run: "123" with at most 2 is nullopt, not
    // 12. `at` has moved past the digits read even then.
    if (n < least || (at < text.size() && digit(text[at]))) {
        return std::nullopt;
    }
    return value;
}

// A time of day after an ISO date ("12:30", "12:30:00", "12:30:00.5"):
// read so that nothing else passes for one, and left aside.
bool time_of_day(std::string_view rest)
{
    std::size_t at = 0;
    const auto hours = digits(rest, at, 2, 2);
    if (!hours || *hours > 23 || at >= rest.size() || rest[at] != ':') {
        return false;
    }
    ++at;
    const auto minutes = digits(rest, at, 2, 2);
    if (!minutes || *minutes > 59) {
        return false;
    }
    if (at < rest.size() && rest[at] == ':') {
        ++at;
        const auto secs = digits(rest, at, 2, 2);
        // 60 passes because a leap second is written so.
        if (!secs || *secs > 60) {
            return false;
        }
        if (at < rest.size() && rest[at] == '.') {
            ++at;
            if (!digits(rest, at, 1, 9)) {
                return false;
            }
        }
    }
    // Whatever follows the time refuses it, so "12:30Z" is no time of day.
    return at == rest.size();
}

const char *forms = "a date such as 2026-12-31, 31.12.2026 or 12/31/2026";

written_date parse_written(std::string_view text, std::size_t index)
{
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    // Builds the error and leaves the throw to the caller. It holds `text` by reference, after the
    // trimming, so the message quotes the value without its outer blanks.
    const auto refuse = [&](const std::string &why) -> date_error {
        return {index, (text.empty() ? std::string("no date") : quote_value(text) + " is not a date") + ": " + why};
    };
    if (text.empty()) {
        throw refuse(std::string("expected ") + forms);
    }
    written_date d;
    std::size_t at = 0;
    // Four digits and a dash commit the text to the ISO form, whose refusals name that form. The
    // check also guarantees that the year read next has a value.
    if (text.size() >= 5 && digit(text[0]) && digit(text[1]) && digit(text[2]) && digit(text[3]) && text[4] == '-') {
        d.form = date_form::iso;
        d.year = static_cast<int>(*digits(text, at, 4, 4));
        ++at;
        const auto month = digits(text, at, 1, 2);
        if (!month || at >= text.size() || text[at] != '-') {
            throw refuse("expected year-month-day, as in 2026-12-31");
        }
        ++at;
        const auto day = digits(text, at, 1, 2);
        if (!day) {
            throw refuse("expected year-month-day, as in 2026-12-31");
        }
        // In "2026-12-31T12:30" `at` is 10 here, and the time is read from offset 11. The time is
        // checked but does not change the day.
        if (at < text.size() && ((text[at] != ' ' && text[at] != 'T') || !time_of_day(text.substr(at + 1)))) {
            throw refuse("expected year-month-day, and at most a time of day after it (2026-12-31 12:30:00)");
        }
        d.first = *month;
        d.second = *day;
        return d;
    }
    const auto first = digits(text, at, 1, 2);
    if (!first || at >= text.size() || (text[at] != '.' && text[at] != '/')) {
        throw refuse(std::string("expected ") + forms);
    }
    const char mark = text[at];
    ++at;
    const auto second = digits(text, at, 1, 2);
    // Both separators must match: "31.12/2026" is refused.
    if (!second || at >= text.size() || text[at] != mark) {
        throw refuse(std::string("expected ") + forms);
    }
    ++at;
    const auto year = digits(text, at, 4, 4);
    // The year must end the text, so unlike the ISO form these take no time of day.
    if (!year || at != text.size()) {
        throw refuse(std::string("expected ") + forms + ", with a year of four digits");
    }
    d.form = mark == '.' ? date_form::dots : date_form::slashes;
    d.year = static_cast<int>(*year);
    d.first = *first;
    d.second = *second;
    return d;
}

// The order that a date with slashes says by itself, if any.
std::optional<day_order> said_order(const written_date &d)
{
    // Only one number above 12 tells the order: 12/31 has the month first and 31/12 the day. With
    // 03/04 either order works, and with 13/14 neither does.
    if (d.form != date_form::slashes || (d.first > 12) == (d.second > 12)) {
        return std::nullopt;
    }
    return d.first > 12 ? day_order::day_first : day_order::month_first;
}

// `order` matters for slashes only. Without one they would be read month first, so callers settle
// it beforehand.
day_number day_of(const written_date &d, std::optional<day_order> order, std::string_view text, std::size_t index)
{
    unsigned month = d.first;
    unsigned day = d.second;
    if (d.form == date_form::dots || (d.form == date_form::slashes && order == day_order::day_first)) {
        month = d.second;
        day = d.first;
    }
    const std::chrono::year_month_day ymd{std::chrono::year{d.year}, std::chrono::month{month}, std::chrono::day{day}};
    // The month's length and leap years count here: 2024-02-29 passes, 2026-02-29 does not.
    if (!ymd.ok()) {
        throw date_error(index, quote_value(text) + " is not a date: " +
                                    (month < 1 || month > 12 ? "there is no month " + std::to_string(month)
                                                             : "the month has no day " + std::to_string(day)));
    }
    return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

} // namespace

date_style read_dates(const std::vector<std::string_view> &texts, std::optional<day_order> given,
                      const std::function<std::string(std::size_t)> &where, std::vector<day_number> &days)
{
    std::vector<written_date> written;
    written.reserve(texts.size());
    std::optional<std::size_t> first_slashes;
    std::optional<std::size_t> day_first;
    std::optional<std::size_t> month_first;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        written.push_back(parse_written(texts[i], i));
        const written_date &d = written.back();
        if (d.form == date_form::slashes && !first_slashes) {
            first_slashes = i;
        }
        // A later value replaces the index, so each ends at the last date that says its order.
        if (const auto said = said_order(d)) {
            (*said == day_order::day_first ? day_first : month_first).emplace(i);
        }
    }
    date_style style;
    // A given order is not compared with what the dates say; 31/12/2026 read month first fails in
    // day_of, as there is no month 31.
    style.order = given;
    if (!given && first_slashes) {
        if (day_first && month_first) {
            throw date_error(std::max(*day_first, *month_first),
                             "the dates say both orders: " + where(*day_first) + " (" + show_value(texts[*day_first]) +
                                 ") has the day first, " + where(*month_first) + " (" +
                                 show_value(texts[*month_first]) +
                                 ") the month; --date-order dmy or mdy says which is meant");
        }
        if (!day_first && !month_first) {
            throw date_error(*first_slashes, "day or month first? No date of the column has a day above 12 to settle "
                                             "it (" +
                                                 show_value(texts[*first_slashes]) +
                                                 "); --date-order dmy or mdy says which");
        }
        style.order = day_first ? day_order::day_first : day_order::month_first;
        style.order_detected = true;
    }
    // Cleared only now, so a refusal while splitting or settling the order leaves the caller's
    // vector as it was. One from day_of leaves the days before the refused value.
    days.clear();
    days.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        days.push_back(day_of(written[i], style.order, texts[i], i));
    }
    return style;
}

day_number read_date(std::string_view text, std::optional<day_order> order)
{
    const written_date d = parse_written(text, 0);
    if (d.form == date_form::slashes && !order) {
        // With no column to ask, the date must settle its own order: 12/31/2026 does, 03/04/2026
        // is refused.
        order = said_order(d);
        if (!order) {
            throw date_error(0, show_value(text) +
                                    ": day or month first? Write it as year-month-day (2026-12-31), or say it "
                                    "with --date-order dmy or mdy");
        }
    }
    return day_of(d, order, text, 0);
}

std::string format_date(day_number day)
{
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    std::string text(10, '0');
    // Fills from the right, so short values keep leading zeros: 3 in width 2 gives "03". Digits
    // beyond the width are dropped; four hold any year parse_written yields.
    const auto put = [&text](std::size_t at, std::size_t width, unsigned value) {
        for (std::size_t k = 0; k < width; ++k) {
            text[at + width - 1 - k] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, 4, static_cast<unsigned>(static_cast<int>(ymd.year())));
    text[4] = '-';
    put(5, 2, static_cast<unsigned>(ymd.month()));
    text[7] = '-';
    put(8, 2, static_cast<unsigned>(ymd.day()));
    return text;
}

} // namespace zeroset::cli
