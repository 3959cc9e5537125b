/*
 * Walks bytes as UTF-8 and builds the forms of a value that messages show. One strict decoder
 * decides what a valid sequence is; validation, escaping and shortening all step through text by
 * its answer, taking a byte it rejects as a character of its own. Shortening picks its cuts on the
 * raw text and escapes the pieces afterwards, so no escape or valid character is split. The
 * functions share no state, and trimming returns a view into its argument.
 */
#include "text.h"

#include <algorithm>
#include <vector>

namespace zeroset::cli {

// Requires at < s.size(), since the lead byte is read without a check.
std::size_t utf8_sequence(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The range allowed for the second byte. Narrowing it for some leads keeps out overlong forms
    // (E0, F0), surrogates (ED) and codes past U+10FFFF (F4): ED A0 80 fails because A0 is above
    // 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length test must come first: it keeps the reads of later bytes inside the string when a
    // sequence is cut off at the end.
    if (s.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(at + k) & 0xc0U) != 0x80U) {
            return 0;
        }
    }
    return length;
}

bool valid_utf8(std::string_view s)
{
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8_sequence(s, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

namespace {

bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0U) == 0x80U;
}

} // namespace

// Needs no valid input: a stray continuation byte adds nothing, while a stray lead byte counts as
// one.
std::size_t utf8_characters(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The code must be below 0x10000, as three bytes are the longest form written. U+20AC, for
// example, becomes E2 82 AC.
void append_utf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0U | (code >> 6U));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    } else {
        out += static_cast<char>(0xE0U | (code >> 12U));
        out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    }
}

std::string hex_escaped(std::string_view bytes)
{
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    out.reserve(4 * bytes.size());
    // Going through unsigned char keeps bytes from 0x80 up from turning into negative indexes
    // where char is signed.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex[byte >> 4U];
        out += hex[byte & 0xfU];
    }
    return out;
}

namespace {

// A character as a message shows it: a valid sequence, or one byte that is
// not part of one.
std::size_t character_length(std::string_view s, std::size_t at)
{
    // At least 1, so that loops stepping by it advance past invalid bytes too.
    return std::max<std::size_t>(utf8_sequence(s, at), 1);
}

void append_printable(std::string &out, std::string_view s, std::size_t at, std::size_t length)
{
    const auto lead = static_cast<unsigned char>(s[at]);
    // C1 controls are C2 80 to C2 9F in UTF-8. The length test guards the read of the second byte,
    // as a lone C2 comes here with length 1.
    const bool control =
        lead < 0x20 || lead == 0x7f || (lead == 0xc2 && length == 2 && static_cast<unsigned char>(s[at + 1]) < 0xa0);
    // An invalid byte arrives with length 1 while the decoder gives 0, so the mismatch sends it to
    // the escape.
    if (utf8_sequence(s, at) == length && !control) {
        out.append(s.substr(at, length));
        return;
    }
    out += hex_escaped(s.substr(at, length));
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = character_length(text, at);
        append_printable(out, text, at, length);
        at += length;
    }
    return out;
}

namespace {

std::string shown(std::string_view text, std::string_view quote)
{
    constexpr std::size_t tail_characters = 20;
    constexpr std::size_t head_characters = quoted_characters - tail_characters;
    std::size_t at = 0;
    std::size_t head_end = 0;
    std::size_t characters = 0;
    // Stops at the 81st character, enough to know that the text is too long, so a value of many
    // megabytes is not walked through.
    while (at < text.size() && characters <= quoted_characters) {
        at += character_length(text, at);
        ++characters;
        if (characters == head_characters) {
            head_end = at;
        }
    }
    if (characters <= quoted_characters) {
        return std::string(quote) + printable(text) + std::string(quote);
    }
    // The tail's characters from a place where one starts: no byte of a
    // valid sequence but its first is a continuation byte, and none is
    // longer than 4 bytes.
    std::size_t from = std::max(head_end, text.size() - 4 * tail_characters);
    for (std::size_t skipped = 0; from > head_end && skipped < 3 && from < text.size() && is_continuation(text[from]);
         ++skipped) {
        ++from;
    }
    std::vector<std::size_t> starts;
    for (std::size_t k = from; k < text.size(); k += character_length(text, k)) {
        starts.push_back(k);
    }
    // With 100 ASCII letters the head ends at 60, starts holds 60 to 99, and the tail begins at
    // starts[20], which is 80.
    const std::size_t tail = starts.size() > tail_characters ? starts[starts.size() - tail_characters] : from;
    return std::string(quote) + printable(text.substr(0, head_end)) + "..." + printable(text.substr(tail)) +
           std::string(quote) + " (" + std::to_string(text.size()) + " bytes)";
}

} // namespace

std::string quote_value(std::string_view text)
{
    return shown(text, "\"");
}

std::string show_value(std::string_view text)
{
    return shown(text, "");
}

std::string_view trimmed_cell(std::string_view text)
{
    constexpr std::string_view no_break = "\xC2\xA0";
    // Each pass takes at most one blank from either end and repeats while something was removed,
    // so mixed runs of spaces, tabs and no-break spaces all go. Blanks inside the text stay, and
    // an all-blank text becomes empty.
    for (bool again = true; again;) {
        again = false;
        if (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
            again = true;
        } else if (text.starts_with(no_break)) {
            text.remove_prefix(no_break.size());
            again = true;
        }
        if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
            again = true;
        } else if (text.ends_with(no_break)) {
            text.remove_suffix(no_break.size());
            again = true;
        }
    }
    return text;
}

} // namespace zeroset::cli
