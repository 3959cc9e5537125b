// Text in an encoding other than UTF-8 (a spreadsheet's "Unicode text" in
// UTF-16, a Windows export in Windows-1252) converted to UTF-8 before any
// reader sees it, so that every line, column and byte range the readers note
// is one of the converted text; and converted back for a copy written in the
// input's own encoding.
#pragma once

#include "input.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// Whether `name` is an encoding that this system converts ("utf-16",
// "windows-1252", "latin1", ...; case does not matter).
bool known_encoding(std::string_view name);

// Converts `data` to UTF-8 in place and returns the encoding it was in, as the
// answer names it ("UTF-16LE", "Windows-1252"), or "" for UTF-8, which is
// read as it is. `given` (--encoding) names it; empty: a UTF-16 byte order
// mark says so, text that is valid UTF-8 is UTF-8, and other text is what
// uchardet tells (Windows-1252 for what it takes as ISO-8859-1, of which
// Windows-1252 reads every printable character alike, and when it cannot
// tell). A byte order mark stays as the character U+FEFF, which the readers
// skip as they do UTF-8's. A byte that is no character of the encoding throws
// input_error "name:line:column: why", placed in the text converted so far.
std::string decode_text(std::string &data, std::string_view name, std::string_view given);

// UTF-8 `text` in `encoding` as decode_text named it ("" leaves it as it
// is). A character that the encoding cannot hold throws input_error "name:
// why".
std::string encode_text(std::string_view text, std::string_view encoding, std::string_view name);

// Where a place in converted text is said: the column in characters, as an
// editor counts them (for a one-byte encoding, the input's own byte column),
// not in the bytes of the UTF-8 that the readers count.
class character_columns {
  public:
    explicit character_columns(std::string_view text);
    // The character column of 1-based byte column `byte_column` of `line`.
    std::size_t operator()(std::size_t line, std::size_t byte_column) const;

  private:
    std::string_view text_;
    std::vector<std::size_t> starts_{0}; // each line's first byte
};

// Each row's column counted in characters of converted `text`.
void count_columns_in_characters(std::vector<row> &rows, std::string_view text);

// Rethrows the input_error being handled, saying, for text converted from
// `encoding` (not ""), that it was read so (a byte shown as "é" may not be the
// character the file meant), its "name:line:column" counted in characters of
// converted `text`.
[[noreturn]] void rethrow_read_as(std::string_view encoding, std::string_view text, std::string_view name);

} // namespace zeroset::cli
