#include "cell_number.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zeroset::cli {

namespace {

std::optional<std::size_t> small_number(std::string_view text)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoul(std::string(text));
}

// A plain decimal as its sign, and its digits with the point's place.
struct digits_at {
    bool negative = false;
    std::string digits;    // whole and fraction digits in a row
    std::size_t point = 0; // how many of them are whole
};

digits_at split_plain(std::string_view plain)
{
    digits_at d;
    if (!plain.empty() && plain.front() == '-') {
        d.negative = true;
        plain.remove_prefix(1);
    }
    const std::size_t dot = std::min(plain.find('.'), plain.size());
    d.digits = std::string(plain.substr(0, dot));
    d.point = d.digits.size();
    if (dot < plain.size()) {
        d.digits += plain.substr(dot + 1);
    }
    return d;
}

// Keeps the first `keep` digits, rounding half away from zero on the next;
// a carry out of the first digit adds one in front (and to the point).
void round_at(digits_at &d, std::size_t keep)
{
    if (keep >= d.digits.size()) {
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (!up) {
        return;
    }
    std::size_t k = keep;
    while (k > 0 && d.digits[k - 1] == '9') {
        d.digits[--k] = '0';
    }
    if (k == 0) {
        d.digits.insert(d.digits.begin(), '1');
        ++d.point;
    } else {
        ++d.digits[k - 1];
    }
}

// The text of `d`, with exactly `decimals` digits after the point, or when
// nullopt as many as it has but its trailing zeros.
std::string plain_of(digits_at d, std::optional<std::size_t> decimals)
{
    if (d.digits.size() < d.point) {
        d.digits.append(d.point - d.digits.size(), '0');
    }
    std::string whole = d.digits.substr(0, d.point);
    std::string fraction = d.digits.substr(d.point);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (decimals) {
        fraction.resize(*decimals, '0');
    } else {
        fraction.erase(std::min(fraction.find_last_not_of('0') + 1, fraction.size()));
    }
    const bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;
    return (d.negative && !zero ? "-" : "") + (whole.empty() ? std::string("0") : whole) +
           (fraction.empty() ? "" : "." + fraction);
}

// Built-in number formats 14-22, 27-36, 45-47 and 50-58 are dates and times.
bool builtin_date(unsigned id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool is_elapsed_time(std::string_view inside)
{
    // [h], [mm], [ss]: elapsed time.
    return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char x) {
        return x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S';
    });
}

bool is_general(std::string_view text)
{
    constexpr std::string_view general = "general";
    return text.size() >= general.size() &&
           std::equal(general.begin(), general.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// What one section of a format code (between its semicolons) shows.
struct section_shows {
    bool date = false;
    bool digits = false; // it shows the number at all
    bool fixed = true;   // not scientific, a fraction or scaled
    int decimals = 0;
};

section_shows read_section(std::string_view code)
{
    section_shows s;
    bool after_point = false;
    bool comma_pending = false; // a comma after a digit: grouping, or scaling when no digit follows
    for (std::size_t k = 0; k < code.size(); ++k) {
        const char c = code[k];
        if (c == '"') {
            k = std::min(code.find('"', k + 1), code.size());
        } else if (c == '\\' || c == '_' || c == '*') {
            ++k;
        } else if (c == '[') {
            const std::size_t close = std::min(code.find(']', k), code.size());
            s.date = s.date || is_elapsed_time(code.substr(k + 1, close - k - 1));
            k = close;
        } else if (std::string_view("yYmMdDhHsS").find(c) != std::string_view::npos) {
            s.date = true;
        } else if (c == '0' || c == '#' || c == '?') {
            s.digits = true;
            comma_pending = false;
            s.decimals += after_point ? 1 : 0;
        } else if (c == '.') {
            after_point = true;
        } else if (c == ',') {
            comma_pending = s.digits;
        } else if (c == '%') {
            s.decimals += 2;
        } else if (c == 'E' || c == 'e' || c == '/') {
            s.fixed = false;
        } else if (c == 'G' || c == 'g') {
            // General within a code shows the number as it is.
            if (is_general(code.substr(k))) {
                s.digits = true;
                s.fixed = false;
                k += 6;
            }
        }
        if (c == '.' && comma_pending) {
            s.fixed = false;
        }
    }
    if (comma_pending) {
        s.fixed = false;
    }
    return s;
}

} // namespace

std::optional<std::string> plain_decimal(std::string_view stored)
{
    std::size_t k = 0;
    std::string sign;
    if (k < stored.size() && (stored[k] == '-' || stored[k] == '+')) {
        sign = stored[k] == '-' ? "-" : "";
        ++k;
    }
    std::string digits;
    std::ptrdiff_t point = -1; // digits before the decimal point
    for (; k < stored.size() && ((stored[k] >= '0' && stored[k] <= '9') || stored[k] == '.'); ++k) {
        if (stored[k] == '.') {
            if (point >= 0) {
                return std::nullopt;
            }
            point = static_cast<std::ptrdiff_t>(digits.size());
        } else {
            digits += stored[k];
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    if (point < 0) {
        point = static_cast<std::ptrdiff_t>(digits.size());
    }
    if (k < stored.size()) {
        if (stored[k] != 'E' && stored[k] != 'e') {
            return std::nullopt;
        }
        ++k;
        const bool down = k < stored.size() && stored[k] == '-';
        if (k < stored.size() && (stored[k] == '-' || stored[k] == '+')) {
            ++k;
        }
        const std::optional<std::size_t> exponent = small_number(stored.substr(k));
        // Doubles reach 10^308: a longer exponent is no stored number.
        if (!exponent || *exponent > 400) {
            return std::nullopt;
        }
        point += down ? -static_cast<std::ptrdiff_t>(*exponent) : static_cast<std::ptrdiff_t>(*exponent);
    }
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (static_cast<std::size_t>(point) > digits.size()) {
        digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    }
    std::string whole = digits.substr(0, static_cast<std::size_t>(point));
    std::string fraction = digits.substr(static_cast<std::size_t>(point));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    return sign + (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction);
}

std::string round_significant(std::string_view plain, int digits)
{
    digits_at d = split_plain(plain);
    const std::size_t first = d.digits.find_first_not_of('0');
    if (first != std::string::npos) {
        round_at(d, first + static_cast<std::size_t>(digits));
    }
    return plain_of(std::move(d), std::nullopt);
}

std::string round_decimals(std::string_view plain, int decimals)
{
    digits_at d = split_plain(plain);
    const auto places = static_cast<std::size_t>(decimals);
    round_at(d, d.point + places);
    return plain_of(std::move(d), places);
}

bool same_decimal(std::string_view a, std::string_view b)
{
    return plain_of(split_plain(a), std::nullopt) == plain_of(split_plain(b), std::nullopt);
}

std::string date_text(std::string_view serial, bool from_1904)
{
    const std::size_t point = std::min(serial.find('.'), serial.size());
    const long long days = std::stoll(std::string(serial.substr(0, point)));
    // The time of day in seconds, rounded, from at most 12 digits of the fraction.
    const std::string fraction = std::string(serial.substr(std::min(point + 1, serial.size()))).substr(0, 12);
    std::uint64_t scale = 1;
    std::uint64_t part = 0;
    for (const char c : fraction) {
        scale *= 10U;
        part = part * 10U + static_cast<std::uint64_t>(c - '0');
    }
    std::uint64_t seconds = (part * 86400U + scale / 2) / scale;
    long long day = days;
    if (seconds == 86400U) {
        seconds = 0;
        ++day;
    }
    if (!from_1904 && day == 60) {
        // The 1900 system counts a 29 February 1900 that never was.
        return "1900-02-29";
    }
    // Days from 1970-01-01: the 1900 system's day 1 is 1900-01-01 (before
    // its phantom leap day), the 1904 system's day 0 is 1904-01-01.
    const long long epoch = from_1904 ? day + 24107 - 25569 + 1462 : (day < 60 ? day + 1 : day) - 25569;
    // Civil date from days (H. Hinnant's algorithm).
    const long long z = epoch + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    std::array<char, 48> text{};
    int length = std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lld", y, m, d);
    if (seconds != 0) {
        length += std::snprintf(text.data() + length, text.size() - static_cast<std::size_t>(length),
                                " %02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                                static_cast<unsigned long long>(seconds / 60 % 60),
                                static_cast<unsigned long long>(seconds % 60));
    }
    return {text.data(), static_cast<std::size_t>(length)};
}

number_format format_of_code(std::string_view code)
{
    // Sections for positive, negative and zero numbers, then text; quoted
    // semicolons and escaped ones are no boundaries.
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= code.size(); ++k) {
        if (k < code.size() && code[k] == '"') {
            k = std::min(code.find('"', k + 1), code.size() - 1);
        } else if (k < code.size() && code[k] == '\\') {
            ++k;
        } else if (k == code.size() || code[k] == ';') {
            sections.push_back(code.substr(start, k - start));
            start = k + 1;
        }
    }
    number_format f;
    std::optional<int> decimals;
    bool fixed = true;
    // The zero section shows nothing to round.
    for (std::size_t s = 0; s < sections.size() && s < 2; ++s) {
        const section_shows shows = read_section(sections[s]);
        if (s == 0) {
            f.date = shows.date;
        }
        if (!shows.digits && s > 0) {
            continue; // a section of text alone
        }
        fixed = fixed && shows.digits && shows.fixed && !shows.date;
        if (decimals && *decimals != shows.decimals) {
            fixed = false;
        }
        decimals = shows.decimals;
    }
    if (fixed && decimals) {
        f.decimals = decimals;
    }
    return f;
}

number_format builtin_format(unsigned id)
{
    number_format f;
    f.date = builtin_date(id);
    switch (id) {
    case 1:
    case 3:
    case 5:
    case 6:
    case 37:
    case 38:
    case 41:
    case 42:
        f.decimals = 0;
        break;
    case 2:
    case 4:
    case 7:
    case 8:
    case 9: // 0%
    case 39:
    case 40:
    case 43:
    case 44:
        f.decimals = 2;
        break;
    case 10: // 0.00%
        f.decimals = 4;
        break;
    default:
        break;
    }
    return f;
}

std::string builtin_format_code(unsigned id)
{
    switch (id) {
    case 1:
        return "0";
    case 2:
        return "0.00";
    case 3:
        return "#,##0";
    case 4:
        return "#,##0.00";
    case 9:
        return "0%";
    case 10:
        return "0.00%";
    case 14:
        return "yyyy-mm-dd";
    case 22:
        return "yyyy-mm-dd hh:mm";
    default:
        return {};
    }
}

} // namespace zeroset::cli
