/*
 * Converts between decimal text and 64-bit integers scaled by a power of ten, using integer
 * arithmetic throughout. Parsing goes left to right in one pass: sign, whole digits, optional
 * fraction, then padding with zeros up to the requested scale. Syntax faults are raised as soon as
 * they are met, each with a byte offset, while the range is judged only at the end. Formatting
 * peels digits off the magnitude and puts the point back. The helpers before the two conversions
 * only build error text.
 */
#include "amount.h"

#include <array>
#include <limits>

namespace zeroset::cli {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string hex_byte(unsigned char byte)
{
    constexpr std::string_view hex = "0123456789abcdef";
    return std::string("\\x") + hex[byte >> 4U] + hex[byte & 0xfU];
}

// Control bytes are escaped so the message stays on one line; bytes from 0x80 up pass through
// unchanged, which keeps UTF-8 text readable.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += hex_byte(byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

[[noreturn]] void reject(std::size_t offset, std::string_view text, const std::string &why)
{
    throw amount_error(offset, quoted(text) + " is not an amount: " + why);
}

// A character that cannot be in an amount, as the object of a sentence.
std::string describe(char c)
{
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
    // A lone byte from 0x80 up may be just a piece of a multi-byte character, so it is shown in
    // hex. The cast matters because plain char can be signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
        return "the byte " + hex_byte(byte);
    }
    return std::string("'") + c + "'";
}

// Why the digits of an amount cannot go on with `c`.
std::string after_digits(char c)
{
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
    if (byte < 0x20 || byte >= 0x7f) {
        return "unexpected byte " + hex_byte(byte);
    }
    return "unexpected " + describe(c);
}

} // namespace

std::int64_t parse_amount(std::string_view text, int decimals)
{
    // This throws the base class, not amount_error, as the fault lies in the scale and has no
    // offset in the text.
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
    const auto push = [&](char digit) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        // The flag is sticky: once set, the short circuit stops further arithmetic, so a wrapped
        // magnitude is never taken for a good one. Scanning continues, so a later syntax error is
        // reported ahead of the range.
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
        if (i == text.size()) {
            reject(i, text, "a sign without digits");
        }
        reject(i, text, "it starts with " + describe(text[i]));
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
        if (fraction > decimals) {
            if (decimals == 0) {
                reject(point, text, "it is not a whole number (--decimals D accepts D digits after the point)");
            }
            // Points at the first surplus digit: "1.234" with 2 decimals gives offset 4, the '4'.
            reject(point + 1 + static_cast<std::size_t>(decimals), text,
                   "it has " + std::to_string(fraction) + " decimals, more than the " + std::to_string(decimals) +
                       " that --decimals allows");
        }
    }
    if (i < text.size()) {
        reject(i, text, after_digits(text[i]));
    }
    // Supplies the missing decimals: "-12.3" with 2 decimals has magnitude 123 and fraction 1, so
    // one round makes 1230.
    for (int k = fraction; k < decimals; ++k) {
        overflow = overflow || __builtin_mul_overflow(magnitude, 10U, &magnitude);
    }
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    // The negative range reaches one further, so 2^63 is accepted only with a minus sign.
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

std::string format_amount(std::int64_t units, int decimals)
{
    const bool negative = units < 0;
    // The magnitude as unsigned, so that the most negative value has one.
    std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(units) + 1U : static_cast<std::uint64_t>(units);
    std::array<char, 48> digits{};
    std::size_t count = 0;
    // Digits are stored lowest first; the do-while gives zero its one digit.
    do {
        digits.at(count++) = static_cast<char>('0' + magnitude % 10U);
        magnitude /= 10U;
    } while (magnitude != 0);
    // Pads to at least decimals + 1 digits so one always precedes the point: 5 with 2 decimals
    // becomes "0.05".
    while (count <= static_cast<std::size_t>(decimals)) {
        digits.at(count++) = '0';
    }
    std::string out = negative ? "-" : "";
    for (std::size_t k = count; k-- > 0;) {
        out += digits.at(k);
        // Index k is the digit's power of ten, so the units digit sits at k == decimals and the
        // point follows it.
        if (k == static_cast<std::size_t>(decimals) && decimals > 0) {
            out += '.';
        }
    }
    return out;
}

} // namespace zeroset::cli
