// Text from the input or the command line as the command's messages show it:
// valid UTF-8 as it is, everything else that a terminal could take for
// control written \xHH, and a long value shortened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The bytes of one valid UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF) that starts at `at`; 0 when none does.
std::size_t utf8_sequence(std::string_view s, std::size_t at);

// Whether `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

// The characters of `text`: its bytes that do not continue a UTF-8
// sequence, as an editor counts columns and a terminal gives them.
std::size_t utf8_characters(std::string_view text);

// Appends a character of the Basic Multilingual Plane as UTF-8, as the
// workbooks' escapes and UTF-16 strings give them.
void append_utf8(std::string &out, std::uint32_t code);

// Each byte of `bytes` written \xHH, two lowercase hex digits: how the
// messages and the JSON's `_bytes` form show a byte that is no character.
std::string hex_escaped(std::string_view bytes);

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 written \xHH; the rest, "€" too, as it is.
std::string printable(std::string_view text);

// The most characters of a value that a message quotes: of a longer one,
// its first and last characters around "...".
inline constexpr std::size_t quoted_characters = 80;

// A value as a message quotes it: "text", printable; one longer than
// quoted_characters shortened, with its length: "12345...6789x" (20971522 bytes).
std::string quote_value(std::string_view text);
// The same without the quotes, for an option's value that a message shows
// as given: 12345...6789x (20971522 bytes).
std::string show_value(std::string_view text);

// `text` without the blanks an export puts around a cell's text: spaces,
// tabs and no-break spaces (U+00A0), which spreadsheets write beside numbers.
std::string_view trimmed_cell(std::string_view text);

} // namespace zeroset::cli
