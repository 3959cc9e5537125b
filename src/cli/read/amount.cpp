/*
 * Turns amounts written as text into signed 64-bit counts of 10^-decimals units, and turns such
 * counts back into text. A strict parser takes a sign, digits and a point. A tolerant path for
 * exported data runs in stages: lex peels signs, parentheses, blanks and a currency off both ends,
 * split separates whole and fraction digits under a given decimal mark, and scale builds the
 * integer. The column reader runs those stages over a list of values plus a target, settling one
 * decimal mark and one number of decimals before it scales anything. Offsets are kept relative to
 * the original text throughout, so an error can point at the offending byte.
 */
#include "amount.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace zeroset::cli {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

[[noreturn]] void reject(std::size_t offset, std::string_view text, const std::string &why)
{
    throw amount_error(offset, quote_value(text) + " is not an amount: " + why);
}

// The character at `k` as the object of a sentence: 'é' as it is, and a
// byte that is control or not part of UTF-8 as "byte \xHH".
std::string character_at(std::string_view text, std::size_t k)
{
    // The length is raised to at least 1, so a position where no valid sequence is found still
    // yields one byte to show instead of an empty view.
    const std::string_view c = text.substr(k, std::max<std::size_t>(utf8_sequence(text, k), 1));
    if (printable(c) == c) {
        return "'" + std::string(c) + "'";
    }
    return "byte " + hex_escaped(text.substr(k, 1));
}

// A character that cannot be in an amount, as the object of a sentence.
std::string describe(std::string_view text, std::size_t k)
{
    const char c = text[k];
    switch (c) {
    case ',':
    case '_':
    case '\'':
        return std::string("'") + c + "' (no thousands separators; the decimal point is '.')";
    case ' ':
    case '\t':
        return "a blank";
    default:
        break;
    }
    const std::string shown = character_at(text, k);
    // A printable character comes back in quotes, so the "byte " prefix can only mean the escaped
    // form, which needs an article to read well.
    return shown.starts_with("byte ") ? "the " + shown : shown;
}

// Why the digits of an amount cannot go on with the character at `k`.
std::string after_digits(std::string_view text, std::size_t k)
{
    const char c = text[k];
    switch (c) {
    case ' ':
    case '\t':
        return "a blank inside it (amounts have no blanks or thousands separators)";
    case 'e':
    case 'E':
        return "it has an exponent (write the number in full)";
    default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Control and non-ASCII bytes skip describe, whose "the byte" would read wrongly after
    // "unexpected".
    if (byte < 0x20 || byte >= 0x7f) {
        return "unexpected " + character_at(text, k);
    }
    return "unexpected " + describe(text, k);
}

} // namespace

// Reads an optional sign, at least one digit, and optionally a point with at least one digit after
// it. The point is not stored: digits on both sides go into one magnitude, and zeros are then
// appended up to the scale. With 2 decimals, "-12.5" accumulates 125, gains one zero to become
// 1250 and returns -1250.
std::int64_t parse_amount(std::string_view text, int decimals)
{
    // A bad scale is the caller's mistake and not a fault of the text, hence a different exception
    // type from the one reject throws.
    if (decimals < 0 || decimals > max_decimals) {
        throw std::invalid_argument("decimals must be 0.." + std::to_string(max_decimals));
    }
    if (text.empty()) {
        reject(0, text, "it is empty");
    }
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        ++i;
    }
    // The magnitude in whole units, kept below 2^64 at every step.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // Overflow is latched and not thrown at once, so that a syntax error further on is reported in
    // preference to the size. Once the flag is set, the short circuit leaves the magnitude alone,
    // and its value no longer matters.
    const auto push = [&](char digit) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        overflow = overflow || __builtin_mul_overflow(magnitude, 10U, &magnitude) ||
                   __builtin_add_overflow(magnitude, d, &magnitude);
    };
    const std::size_t whole_start = i;
    while (i < text.size() && is_digit(text[i])) {
        push(text[i++]);
    }
    if (i == whole_start) {
        if (i < text.size() && text[i] == '.') {
            reject(i, text, "a digit must come before the decimal point");
        }
        // The empty text was rejected above, so reaching the end here means that a sign was
        // consumed.
        if (i == text.size()) {
            reject(i, text, "a sign without digits");
        }
        reject(i, text, "it starts with " + describe(text, i));
    }
    int fraction = 0;
    if (i < text.size() && text[i] == '.') {
        const std::size_t point = i++;
        while (i < text.size() && is_digit(text[i])) {
            ++fraction;
            push(text[i++]);
        }
        if (fraction == 0) {
            reject(point, text, "a digit must follow the decimal point");
        }
        // Digits are counted as written, so "1.500" is refused at 2 decimals even though its last
        // digit is zero; scale is more lenient about this.
        if (fraction > decimals) {
            if (decimals == 0) {
                reject(point, text, "it is not a whole number (--decimals D accepts D digits after the point)");
            }
            // The offset is that of the first digit too many: in "1.234" with 2 decimals the point
            // is at 1, so the error points at 4, the digit '4'.
            reject(point + 1 + static_cast<std::size_t>(decimals), text,
                   "it has " + std::to_string(fraction) + " decimals, more than the " + std::to_string(decimals) +
                       " that --decimals allows");
        }
    }
    if (i < text.size()) {
        reject(i, text, after_digits(text, i));
    }
    for (int k = fraction; k < decimals; ++k) {
        overflow = overflow || __builtin_mul_overflow(magnitude, 10U, &magnitude);
    }
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    // A negative amount may have a magnitude one larger than a positive one, 2^63 against 2^63 -
    // 1. The overflow flag is tested as well because a wrapped magnitude could look small enough.
    if (overflow || magnitude > max_positive + (negative ? 1U : 0U)) {
        reject(0, text,
               "it does not fit a signed 64-bit integer" +
                   (decimals > 0 ? " once scaled to whole units of 10^-" + std::to_string(decimals) : ""));
    }
    if (negative) {
        // Two's complement negation of a magnitude up to 2^63.
        return static_cast<std::int64_t>(~magnitude + 1U);
    }
    return static_cast<std::int64_t>(magnitude);
}

// Collects the digits from least to most significant, pads them, and then writes them out in
// reverse. -5 with 2 decimals becomes the digits 5, 0, 0 and prints as "-0.05".
std::string format_amount(std::int64_t units, int decimals)
{
    const bool negative = units < 0;
    // The magnitude as unsigned, so that the most negative value has one.
    std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(units) + 1U : static_cast<std::uint64_t>(units);
    // A 64-bit magnitude up to 2^63 takes 19 digits; the rest is room for padding. Padding fills
    // decimals + 1 places, so with 48 decimals or more at() throws std::out_of_range instead of
    // writing past the end.
    std::array<char, 48> digits{};
    std::size_t count = 0;
    // The body runs before the test so that zero still produces one digit.
    do {
        digits.at(count++) = static_cast<char>('0' + magnitude % 10U);
        magnitude /= 10U;
    } while (magnitude != 0);
    // Continues until there is one digit more than the decimals, which guarantees a digit before
    // the point.
    while (count <= static_cast<std::size_t>(decimals)) {
        digits.at(count++) = '0';
    }
    std::string out = negative ? "-" : "";
    for (std::size_t k = count; k-- > 0;) {
        out += digits.at(k);
        // Here k is the number of digits still to be written, so the point goes in when exactly
        // the decimals remain.
        if (k == static_cast<std::size_t>(decimals) && decimals > 0) {
            out += '.';
        }
    }
    return out;
}

namespace {

// Blanks an export puts around a number; all but the tab also group digits.
constexpr std::array<std::string_view, 5> blanks = {"\t", " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"};
// Thousands separators besides ',' and '.', which may be the decimal mark.
constexpr std::array<std::string_view, 6> groupers = {" ", "\xC2\xA0",    "\xE2\x80\xAF", "\xE2\x80\x89",
                                                      "'", "\xE2\x80\x99"};
// Longer symbols first, so that "US$" is not read as "US" and "$".
constexpr std::array<std::string_view, 32> currency_symbols = {
    "US$", "CA$", "AU$", "NZ$", "HK$", "Fr.", "R$", "C$", "A$", "S$", "zł", "Kč", "kr", "$", "€", "£",
    "¥",   "₹",   "₽", "₩",   "₺",   "₪",   "₫",  "₴",  "₦",  "₱",  "฿",  "¢",  "₡",  "₲", "₵", "₸"};
constexpr std::string_view minus_sign = "\xE2\x88\x92"; // U+2212

// The length of the first of `marks` that `text` has at `at`, or 0.
template <std::size_t N>
std::size_t mark_at(std::string_view text, std::size_t at, const std::array<std::string_view, N> &marks)
{
    // The first match wins and not the longest, so a table in which one mark begins another must
    // list the longer one first. The position must not be past the end of the text, or substr
    // throws.
    for (const std::string_view m : marks) {
        if (text.substr(at).starts_with(m)) {
            return m.size();
        }
    }
    return 0;
}

// The length of the first of `marks` that `text` ends with before `end`, or 0.
template <std::size_t N>
std::size_t mark_before(std::string_view text, std::size_t end, const std::array<std::string_view, N> &marks)
{
    for (const std::string_view m : marks) {
        if (text.substr(0, end).ends_with(m)) {
            return m.size();
        }
    }
    return 0;
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_code(std::string_view text, std::size_t at)
{
    // The subtraction is unsigned, so the position must not be past the end of the text.
    return text.size() - at >= 3 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + 3), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A currency before the number at `at`: a symbol, or a three-letter code
// not followed by another letter ("EUR12", "EUR 12").
std::size_t currency_at(std::string_view text, std::size_t at, std::size_t end)
{
    const std::string_view head = text.substr(0, end);
    if (const std::size_t symbol = mark_at(head, at, currency_symbols); symbol > 0) {
        return symbol;
    }
    // The end is tested first so that the character after the code is read only if there is one.
    // That character keeps "EURO" from being taken as EUR followed by a stray letter.
    if (is_code(head, at) && (at + 3 == end || !is_letter(head[at + 3]))) {
        return 3;
    }
    return 0;
}

// The counterpart of currency_at for the end of the text: it finds a currency that finishes at the
// end offset and lies wholly at or after the begin offset. For "12 EUR" it returns 3, while
// letters directly before the code, as in "12 XEUR", make it return 0.
std::size_t currency_before(std::string_view text, std::size_t begin, std::size_t end)
{
    const std::string_view head = text.substr(0, end);
    // The lower bound stops a symbol from reaching back into characters already taken from the
    // front.
    if (const std::size_t symbol = mark_before(head, end, currency_symbols); symbol > 0 && end - symbol >= begin) {
        return symbol;
    }
    if (end - begin >= 3 && is_code(head, end - 3) && (end - 3 == begin || !is_letter(head[end - 4]))) {
        return 3;
    }
    return 0;
}

// What stands around the number, taken off: its sign and where its digits
// and separators are.
struct lexed {
    bool negative = false;
    // Together with end, a half-open range of offsets into the original text, not into a trimmed
    // copy.
    std::size_t begin = 0;
    std::size_t end = 0;
    // A view into the caller's text, so it must not be used after that text is gone.
    std::string_view currency; // as written, or empty
};

// Moves i forward and j backward over whatever may surround a number, in whatever order it comes,
// and judges the combination only afterwards. "(US$ 1,234.50)" gives begin 5, end 13, currency
// "US$" and negative. On success the range is not empty and starts with a digit, which split
// relies on; the rest of the range is left for split to check.
lexed lex(std::string_view text)
{
    if (text.size() > max_amount_bytes) {
        reject(0, text, "longer than any amount (at most " + std::to_string(max_amount_bytes) + " bytes)");
    }
    std::size_t i = 0;
    std::size_t j = text.size();
    std::size_t signs = 0;
    std::size_t second_sign = 0;
    bool minus = false;
    std::size_t opened = 0;
    std::size_t closed = 0;
    std::size_t currencies = 0;
    std::size_t second_currency = 0;
    std::string_view currency_text;
    // Signs are only counted here, with the place of the second kept for the error. Second means
    // in order of discovery: the front is scanned before the back.
    const auto sign = [&](std::size_t at, bool negative) {
        if (++signs == 2) {
            second_sign = at;
        }
        minus = minus || negative;
    };
    const auto currency = [&](std::size_t at, std::size_t size) {
        if (++currencies == 2) {
            second_currency = at;
        }
        currency_text = text.substr(at, size);
    };
    // Each turn consumes at least one byte or leaves the loop, so it ends. Blanks may stand
    // between the other marks, as in "- $ 5".
    for (;;) {
        if (const std::size_t blank = mark_at(text.substr(0, j), i, blanks); blank > 0) {
            i += blank;
        } else if (i < j && (text[i] == '+' || text[i] == '-')) {
            sign(i, text[i] == '-');
            ++i;
        } else if (text.substr(i, j - i).starts_with(minus_sign)) {
            sign(i, true);
            i += minus_sign.size();
        } else if (i < j && text[i] == '(') {
            ++opened;
            ++i;
        } else if (const std::size_t c = currency_at(text, i, j); c > 0) {
            currency(i, c);
            i += c;
        } else {
            break;
        }
    }
    // Looks only at what lies between i and j, so nothing is counted from both ends. A trailing
    // minus is accepted but a trailing plus is not: "5+" keeps its plus, and split then reports
    // it.
    for (;;) {
        if (const std::size_t blank = mark_before(text.substr(i, j - i), j - i, blanks); blank > 0) {
            j -= blank;
        } else if (j > i && text[j - 1] == '-') {
            sign(j - 1, true);
            --j;
        } else if (text.substr(i, j - i).ends_with(minus_sign)) {
            j -= minus_sign.size();
            sign(j, true);
        } else if (j > i && text[j - 1] == ')') {
            ++closed;
            --j;
        } else if (const std::size_t c = currency_before(text, i, j); c > 0) {
            j -= c;
            currency(j, c);
        } else {
            break;
        }
    }
    // Nothing is left between the ends. Blanks alone count as empty, while "()" or "EUR" gets "no
    // digits" because something was there.
    if (i == j) {
        if (signs + opened + closed + currencies == 0) {
            reject(0, text, "it is empty");
        }
        reject(i, text, signs > 0 ? "a sign without digits" : "no digits");
    }
    if (signs > 1) {
        reject(second_sign, text, "it has two signs");
    }
    if (opened != closed || opened > 1) {
        reject(0, text, "its parentheses do not pair");
    }
    // Parentheses already mean negative, so either sign inside or outside them is refused, a plus
    // included, rather than deciding how the two combine.
    if (opened == 1 && signs == 1) {
        reject(0, text, "it has both accounting parentheses and a sign");
    }
    if (currencies > 1) {
        reject(second_currency, text, "it has two currencies");
    }
    // Guarantees the leading digit. A form such as ".5" or ",5" stops here, before any decimal
    // mark has been chosen.
    if (!is_digit(text[i])) {
        if (text[i] == '.' || text[i] == ',') {
            reject(i, text, "a digit must come before the decimal mark");
        }
        reject(i, text, "it starts with " + describe(text, i));
    }
    return lexed{minus || opened == 1, i, j, currency_text};
}

// Why a number cannot go on with the character at `k`.
std::string unexpected(std::string_view text, std::size_t k)
{
    if (text[k] == 'e' || text[k] == 'E') {
        return "it has an exponent (write the number in full)";
    }
    return "unexpected " + character_at(text, k);
}

// The digits of a number before and after its decimal mark.
struct parts {
    std::string whole;
    std::string fraction;
    // Stays 0 when there is no fraction, so it means something only while the fraction has digits.
    std::size_t fraction_at = 0; // offset of the first fraction digit
};

// A failure is returned as data instead of thrown, so that a caller can try both marks on one text
// and compare the outcomes.
struct split_result {
    std::optional<parts> number;
    std::size_t offset = 0; // when not a number with that mark: where, and why
    std::string why;
};

split_result fail_split(std::size_t offset, std::string why)
{
    return split_result{std::nullopt, offset, std::move(why)};
}

// The number of [begin, end) with `mark` as its decimal mark: the other of
// ',' and '.' and the blanks and apostrophes group thousands, one kind in a
// number, three digits to a group after a first group of one to three.
split_result split(std::string_view text, const lexed &at, decimal_mark mark)
{
    const char decimal = mark == decimal_mark::point ? '.' : ',';
    const char other = mark == decimal_mark::point ? ',' : '.';
    parts p;
    std::string_view grouping;
    std::size_t groups = 0;
    // Digits seen since the last separator, or since the start. With a decimal comma,
    // "1.234.567,89" has runs of 1, 3 and 3 before the comma, giving whole "1234567", fraction
    // "89" and fraction_at 10.
    std::size_t run = 0;
    std::size_t last_separator = 0;
    bool fraction = false;
    for (std::size_t k = at.begin; k < at.end;) {
        const char c = text[k];
        if (is_digit(c)) {
            (fraction ? p.fraction : p.whole) += c;
            ++run;
            ++k;
            continue;
        }
        const bool is_decimal = c == decimal;
        // Point and comma are always separators, one as decimal mark and the other as grouping;
        // other groupers may be several bytes long. A tab is not among them, so a tab inside a
        // number is unexpected.
        std::size_t length = c == decimal || c == other ? 1 : mark_at(text.substr(0, at.end), k, groupers);
        if (length == 0) {
            return fail_split(k, unexpected(text, k));
        }
        const std::string_view separator = text.substr(k, length);
        if (fraction) {
            return fail_split(k,
                              is_decimal ? "it has two decimal marks" : "a thousands separator after the decimal mark");
        }
        if (is_decimal) {
            // The decimal mark closes the last group, which must be full. Without groups the whole
            // part may have any length, as in "1234567.8".
            if (groups > 0 && run != 3) {
                return fail_split(k, "thousands separators group 3 digits");
            }
            fraction = true;
            p.fraction_at = k + 1;
        } else if (groups == 0) {
            // The first separator follows the first group, which lex has made sure has at least
            // one digit, so only the upper limit needs a test.
            if (run > 3) {
                return fail_split(k, "a thousands separator after more than 3 digits");
            }
            // No grouped number starts with zero, so "0,123" fails with a decimal point and reads
            // only with a decimal comma. This lets such a value settle the mark of a whole column.
            if (p.whole[0] == '0') {
                return fail_split(k, "a thousands separator after a leading zero");
            }
            grouping = separator;
            ++groups;
        } else if (separator != grouping) {
            return fail_split(k, "it mixes thousands separators");
        } else if (run != 3) {
            return fail_split(k, "thousands separators group 3 digits");
        } else {
            ++groups;
        }
        last_separator = k;
        run = 0;
        k += length;
        // Checked at the separator itself, so a trailing or doubled one is reported where it
        // stands.
        if (k == at.end || !is_digit(text[k])) {
            return fail_split(last_separator, is_decimal ? "a digit must follow the decimal mark"
                                                         : "a thousands separator must be followed by 3 digits");
        }
    }
    // The last group of a number without a fraction has no later separator to check it: with a
    // decimal point, "1,23" fails here with the offset of its comma. With a fraction, the check
    // was made at the decimal mark.
    if (!fraction && groups > 0 && run != 3) {
        return fail_split(last_separator, "thousands separators group 3 digits");
    }
    return split_result{std::move(p), 0, {}};
}

// Whether two readings are the same number.
bool same_number(const parts &a, const parts &b)
{
    // For a text of zeros the search returns npos, which substr would refuse as a start; limiting
    // it to the size gives an empty string, so "0" and "00" compare equal.
    const auto whole = [](const std::string &w) { return w.substr(std::min(w.find_first_not_of('0'), w.size())); };
    const auto fraction = [](const std::string &f) { return f.substr(0, f.find_last_not_of('0') + 1); };
    return whole(a.whole) == whole(b.whole) && fraction(a.fraction) == fraction(b.fraction);
}

// The significant decimals: trailing zeros say nothing of the scale.
std::size_t significant(const std::string &fraction)
{
    // When there is no nonzero digit, npos + 1 wraps to 0, which is the wanted answer for both ""
    // and "000".
    return fraction.find_last_not_of('0') + 1;
}

// The number in whole units of 10^-decimals.
std::int64_t scale(std::string_view text, bool negative, const parts &p, int decimals, const option_names &names = {})
{
    const auto d = static_cast<std::size_t>(decimals);
    // Digits past the scale are dropped if they are zero and refused otherwise. With 2 decimals,
    // "1.500" gives 150, whereas "1.501" is an error.
    for (std::size_t k = d; k < p.fraction.size(); ++k) {
        if (p.fraction[k] == '0') {
            continue;
        }
        // With no decimals allowed, the error points at the decimal mark, which is one byte long
        // and directly before the first fraction digit.
        if (decimals == 0) {
            reject(p.fraction_at - 1, text,
                   "it is not a whole number (" + std::string(names.decimals_given) +
                       "D accepts D digits after the point)");
        }
        reject(p.fraction_at + d, text,
               "it has " + std::to_string(p.fraction.size()) + " decimals, more than the " + std::to_string(decimals) +
                   " that " + std::string(names.decimals) + " allows");
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const auto push = [&](char digit) {
        const auto value = static_cast<std::uint64_t>(digit - '0');
        overflow = overflow || __builtin_mul_overflow(magnitude, 10U, &magnitude) ||
                   __builtin_add_overflow(magnitude, value, &magnitude);
    };
    for (const char c : p.whole) {
        push(c);
    }
    // Pushes exactly as many fraction digits as the scale has, with zeros standing in for those
    // not written.
    for (std::size_t k = 0; k < d; ++k) {
        push(k < p.fraction.size() ? p.fraction[k] : '0');
    }
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    // The same asymmetric limit as in parse_amount: a magnitude of 2^63 is accepted only for a
    // negative number.
    if (overflow || magnitude > max_positive + (negative ? 1U : 0U)) {
        reject(0, text,
               "it does not fit a signed 64-bit integer" +
                   (decimals > 0 ? " once scaled to whole units of 10^-" + std::to_string(decimals) : ""));
    }
    return negative ? static_cast<std::int64_t>(~magnitude + 1U) : static_cast<std::int64_t>(magnitude);
}

parts split_or_reject(std::string_view text, const lexed &at, decimal_mark mark)
{
    split_result r = split(text, at, mark);
    if (!r.number) {
        reject(r.offset, text, r.why);
    }
    return std::move(*r.number);
}

const char *mark_name(decimal_mark mark)
{
    return mark == decimal_mark::point ? "a decimal point" : "a decimal comma";
}

} // namespace

// With a decimal comma and 2 decimals, "(1.234,5)" is lexed as negative, split into "1234" and
// "5", and scaled to -123450.
std::int64_t read_amount(std::string_view text, decimal_mark mark, int decimals)
{
    const lexed at = lex(text);
    return scale(text, at.negative, split_or_reject(text, at, mark), decimals);
}

// Accepts a text that reads under either mark, without looking at scale or range. If neither
// works, the error thrown is the one from the decimal point reading.
void check_amount_form(std::string_view text)
{
    const lexed at = lex(text);
    if (!split(text, at, decimal_mark::comma).number) {
        (void)split_or_reject(text, at, decimal_mark::point);
    }
}

// True if either mark yields the given units. At 3 decimals "1,234" matches both 1234000, by the
// point, and 1234, by the comma. An amount_error under one mark only rules that mark out; other
// exceptions pass through.
bool amount_reads_as(std::string_view text, int decimals, std::int64_t units)
{
    const auto reads = [&](decimal_mark mark) {
        try {
            return read_amount(text, mark, decimals) == units;
        } catch (const amount_error &) {
            return false;
        }
    };
    return reads(decimal_mark::point) || reads(decimal_mark::comma);
}

// Works in passes over all values with the target as the last element: lex, choose the mark,
// split, choose the decimals, scale. The order matters, since decimals can be counted only once
// the mark is known, and units share a scale only once all the decimals are. On success units
// holds one entry per value and then the target; errors before the last pass leave it unchanged.
amount_style read_column(const std::vector<column_value> &values, std::string_view target, const amount_options &given,
                         const std::function<std::string(std::size_t)> &where, std::vector<std::int64_t> &units,
                         const option_names &names)
{
    const std::size_t n = values.size();
    const auto text_of = [&](std::size_t i) { return i < n ? values[i].text : target; };
    // The target is text from the caller, so it never counts as a stored number.
    const auto stored = [&](std::size_t i) { return i < n && values[i].stored_number; };
    // Each value's fault is its own: the index goes with it.
    const auto guarded = [](std::size_t i, auto &&step) {
        try {
            return step();
        } catch (const amount_error &e) {
            throw column_error(i, e.offset(), e.what());
        }
    };
    std::vector<lexed> at(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        at[i] = guarded(i, [&] { return lex(text_of(i)); });
    }
    amount_style style;
    if (given.mark) {
        style.mark = *given.mark;
    } else {
        // The first value that only one mark reads, for each mark, and the
        // first that both read as different numbers.
        std::optional<std::size_t> point_at;
        std::optional<std::size_t> comma_at;
        std::optional<std::size_t> ambiguous_at;
        for (std::size_t i = 0; i <= n; ++i) {
            // Stored numbers are read with a decimal point below whatever the column uses, so they
            // are no evidence for its mark.
            if (stored(i)) {
                continue;
            }
            const split_result p = split(text_of(i), at[i], decimal_mark::point);
            const split_result c = split(text_of(i), at[i], decimal_mark::comma);
            // A value that neither mark can read sets nothing here; the split pass below reports
            // it under the mark that was chosen.
            if (p.number && c.number) {
                if (!ambiguous_at && !same_number(*p.number, *c.number)) {
                    ambiguous_at = i;
                }
            } else if (p.number && !point_at) {
                point_at = i;
            } else if (c.number && !comma_at) {
                comma_at = i;
            }
        }
        // The error is attached to the later of the two values, where the column stops being
        // consistent, and quotes the earlier one for comparison.
        if (point_at && comma_at) {
            const std::size_t later = std::max(*point_at, *comma_at);
            const std::size_t earlier = std::min(*point_at, *comma_at);
            const decimal_mark mark = later == *comma_at ? decimal_mark::comma : decimal_mark::point;
            const decimal_mark other = mark == decimal_mark::comma ? decimal_mark::point : decimal_mark::comma;
            throw column_error(later, 0,
                               quote_value(text_of(later)) + " has " + mark_name(mark) + ", but " +
                                   quote_value(text_of(earlier)) + " (" + where(earlier) + ") has " + mark_name(other) +
                                   ": a column has one decimal mark (" + std::string(names.marks) + " says which)");
        }
        // One decisive value is enough for the others too: next to "0,5", the otherwise ambiguous
        // "1,234" is read as 1.234.
        if (comma_at || point_at) {
            style.mark = comma_at ? decimal_mark::comma : decimal_mark::point;
            style.mark_detected = true;
        } else if (ambiguous_at) {
            const std::size_t i = *ambiguous_at;
            const std::string_view text = text_of(i);
            // Both results hold a number, because ambiguous_at is set only for a value that read
            // under both marks. For "1,234" the message offers 1234 or 1.234.
            const parts p = *split(text, at[i], decimal_mark::point).number;
            const parts c = *split(text, at[i], decimal_mark::comma).number;
            const std::string as_point = p.whole + (p.fraction.empty() ? "" : "." + p.fraction);
            const std::string as_comma = c.whole + (c.fraction.empty() ? "" : "." + c.fraction);
            throw column_error(i, 0,
                               quote_value(text) + " could be " + as_point + " or " + as_comma +
                                   ", and no other value settles which mark is the decimal one: give " +
                                   std::string(names.marks));
        }
    }
    const auto mark_of = [&](std::size_t i) { return stored(i) ? decimal_mark::point : style.mark; };
    std::vector<parts> numbers(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        numbers[i] = guarded(i, [&] { return split_or_reject(text_of(i), at[i], mark_of(i)); });
    }
    if (given.decimals) {
        style.decimals = *given.decimals;
    } else {
        // The scale is the longest fraction among the values, trailing zeros included: "1.50" and
        // "2" give 2 decimals. The target does not widen it.
        style.decimals_detected = true;
        for (std::size_t i = 0; i < n; ++i) {
            const parts &p = numbers[i];
            if (p.fraction.size() > static_cast<std::size_t>(max_decimals)) {
                throw column_error(i, p.fraction_at + static_cast<std::size_t>(max_decimals),
                                   quote_value(text_of(i)) + " is not an amount: it has " +
                                       std::to_string(p.fraction.size()) + " decimals; at most " +
                                       std::to_string(max_decimals) + " fit a 64-bit amount");
            }
            style.decimals = std::max(style.decimals, static_cast<int>(p.fraction.size()));
        }
        // Finer than every value, the target is most likely a slip.
        const parts &t = numbers[n];
        // Only significant decimals count for the target, so "5.00" is fine beside whole numbers;
        // scale drops the surplus zeros later.
        if (const std::size_t d = significant(t.fraction); d > static_cast<std::size_t>(style.decimals)) {
            throw column_error(n, t.fraction_at + static_cast<std::size_t>(style.decimals),
                               quote_value(target) + " has " + std::to_string(d) + (d == 1 ? " decimal" : " decimals") +
                                   " and the values at most " + std::to_string(style.decimals) +
                                   ", so no subset adds up to it (" + std::string(names.decimals_given) +
                                   std::to_string(d) + " searches all the same)");
        }
    }
    units.assign(n + 1, 0);
    for (std::size_t i = 0; i <= n; ++i) {
        units[i] = guarded(i, [&] { return scale(text_of(i), at[i].negative, numbers[i], style.decimals, names); });
    }
    return style;
}

// Gives a three-letter code for a symbol in the table and otherwise the currency as written, so
// "EUR" and "$" come back unchanged and a text without a currency gives an empty string. Only lex
// runs, so the digits are not checked: "€12x3" still gives EUR.
std::string amount_currency(std::string_view text)
{
    // The symbols that name one currency only; "$", "kr" and "¥" name several.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 25> codes = {{
        {"€", "EUR"},   {"£", "GBP"},   {"US$", "USD"}, {"CA$", "CAD"}, {"C$", "CAD"},  {"AU$", "AUD"}, {"A$", "AUD"},
        {"NZ$", "NZD"}, {"HK$", "HKD"}, {"S$", "SGD"},  {"R$", "BRL"},  {"Fr.", "CHF"}, {"zł", "PLN"},  {"Kč", "CZK"},
        {"₹", "INR"},   {"₽", "RUB"}, {"₩", "KRW"},   {"₺", "TRY"},   {"₪", "ILS"},   {"₫", "VND"},   {"₴", "UAH"},
        {"₦", "NGN"},   {"₱", "PHP"},   {"฿", "THB"},   {"₸", "KZT"},
    }};
    std::string_view written;
    try {
        written = lex(text).currency;
    } catch (const amount_error &) {
        // A text that lex refuses is treated as having no currency, not as an error.
        return {};
    }
    for (const auto &[symbol, code] : codes) {
        if (written == symbol) {
            return std::string(code);
        }
    }
    return std::string(written);
}

} // namespace zeroset::cli
