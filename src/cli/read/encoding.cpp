#include "encoding.h"

#include "input.h"
#include "text.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace zeroset::cli {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return out;
}

// An encoding's name as the answer says it: iconv's, in capitals, but for
// the Windows code pages, which go by "Windows-1252".
std::string canonical(std::string_view name)
{
    std::string out = upper(name);
    constexpr std::string_view windows = "WINDOWS-";
    if (out.starts_with(windows)) {
        out = "Windows-" + out.substr(windows.size());
    }
    return out;
}

// The byte order marks of UTF-32 before UTF-16's: FF FE starts both little
// endian ones.
std::string marked_encoding(std::string_view data)
{
    if (data.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        return "UTF-32LE";
    }
    if (data.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return "UTF-32BE";
    }
    if (data.starts_with("\xFF\xFE")) {
        return "UTF-16LE";
    }
    if (data.starts_with("\xFE\xFF")) {
        return "UTF-16BE";
    }
    return "";
}

// UTF-16 or UTF-32 without a byte order: the mark's, or big endian as
// Unicode has it for text without one.
std::string with_byte_order(const std::string &name, std::string_view data)
{
    std::string marked = marked_encoding(data);
    if (marked.starts_with(name)) {
        return marked;
    }
    return name + "BE";
}

// The encoding `given` names, resolved as decode_text converts from it.
std::string resolved(std::string_view given, std::string_view data)
{
    const std::string name = upper(given);
    if (name == "UTF-8" || name == "UTF8") {
        return "";
    }
    if (name == "UTF-16" || name == "UTF16") {
        return with_byte_order("UTF-16", data);
    }
    if (name == "UTF-32" || name == "UTF32") {
        return with_byte_order("UTF-32", data);
    }
    return canonical(given);
}

// The code pages of the Latin script but Windows' own: what uchardet tells
// of a short Western text that is not UTF-8 ("Müller" as ISO-8859-3,
// "Österreich" as ISO-8859-2), where an export that is not UTF-8 comes from
// a Windows program, in Windows-1252. Other scripts' code pages (Windows-1251,
// ISO-8859-5 for Cyrillic, Shift_JIS) are taken as told.
bool latin_code_page(std::string_view told)
{
    constexpr std::string_view iso = "ISO-8859-";
    if (told.starts_with(iso)) {
        const std::string_view part = told.substr(iso.size());
        constexpr std::array<std::string_view, 10> latin = {"1", "2", "3", "4", "9", "10", "13", "14", "15", "16"};
        return std::find(latin.begin(), latin.end(), part) != latin.end();
    }
    return told.starts_with("MAC-") || told.starts_with("IBM85");
}

std::string detected(std::string_view data)
{
    if (std::string marked = marked_encoding(data); !marked.empty()) {
        return marked;
    }
    if (valid_utf8(data)) {
        return "";
    }
    const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
    if (!detector) {
        throw std::bad_alloc();
    }
    if (uchardet_handle_data(detector.get(), data.data(), data.size()) != 0) {
        throw std::bad_alloc();
    }
    uchardet_data_end(detector.get());
    const std::string told = upper(uchardet_get_charset(detector.get()));
    // UTF-8 with a stray byte is read as it is: the byte is shown as \xHH
    // where it stands, the rest as written.
    if (told == "UTF-8" || told == "ASCII") {
        return "";
    }
    if (told.empty() || latin_code_page(told)) {
        return "Windows-1252";
    }
    if (told == "UTF-16" || told == "UTF-32") {
        return told + "BE";
    }
    return canonical(told);
}

// What iconv_open returns when it has no such conversion.
bool no_conversion(iconv_t cd)
{
    return reinterpret_cast<std::intptr_t>(cd) == -1;
}

// All of `in` converted, or as far as it went.
struct conversion {
    std::string out;
    std::size_t converted = 0; // bytes of `in` taken
    int error = 0;             // EILSEQ or EINVAL where it stopped; 0 when done
};

class converter {
  public:
    converter(const std::string &to, const std::string &from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    converter(converter &&) = delete;
    converter &operator=(converter &&) = delete;
    ~converter()
    {
        if (!no_conversion(cd_)) {
            iconv_close(cd_);
        }
    }

    [[nodiscard]] bool usable() const { return !no_conversion(cd_); }

    conversion run(std::string_view in)
    {
        conversion c;
        c.out.reserve(in.size());
        std::string source(in); // iconv takes its input by a pointer to non-const
        char *from = source.data();
        std::size_t left = source.size();
        std::array<char, 1 << 16> buffer{};
        while (left > 0) {
            char *to = buffer.data();
            std::size_t room = buffer.size();
            const std::size_t done = iconv(cd_, &from, &left, &to, &room);
            const int error = errno;
            c.out.append(buffer.data(), buffer.size() - room);
            if (done == static_cast<std::size_t>(-1) && error != E2BIG) {
                c.error = error;
                c.converted = static_cast<std::size_t>(from - source.data());
                return c;
            }
        }
        // The end of a stateful encoding's shift sequence.
        char *to = buffer.data();
        std::size_t room = buffer.size();
        (void)iconv(cd_, nullptr, nullptr, &to, &room);
        c.out.append(buffer.data(), buffer.size() - room);
        c.converted = source.size();
        return c;
    }

  private:
    iconv_t cd_;
};

conversion convert(const std::string &to, const std::string &from, std::string_view in)
{
    converter conv(to, from);
    if (!conv.usable()) {
        throw std::invalid_argument("no conversion from " + from + " to " + to);
    }
    return conv.run(in);
}

// The characters of UTF-8 `text`, a byte order mark at its start left out as
// an editor leaves it out.
std::size_t characters(std::string_view text, bool first_line)
{
    if (first_line && text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return utf8_characters(text);
}

// The place in converted `text` just after its last byte, its column in
// characters.
field_place end_of(std::string_view text)
{
    field_place p;
    p.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::size_t last = text.rfind('\n');
    const std::size_t start = last == std::string_view::npos ? 0 : last + 1;
    p.column = characters(text.substr(start), p.line == 1) + 1;
    return p;
}

// The bytes of one code unit of `encoding`.
std::size_t unit_of(std::string_view encoding)
{
    if (encoding.starts_with("UTF-32")) {
        return 4;
    }
    return encoding.starts_with("UTF-16") ? 2 : 1;
}

} // namespace

bool known_encoding(std::string_view name)
{
    const std::string from = resolved(name, "");
    return from.empty() || converter("UTF-8", from).usable();
}

std::string decode_text(std::string &data, std::string_view name, std::string_view given)
{
    std::string encoding = given.empty() ? detected(data) : resolved(given, data);
    if (encoding.empty()) {
        return "";
    }
    if (!converter("UTF-8", encoding).usable()) {
        throw input_error(std::string(name) + ": the text, read as " + encoding +
                          ", cannot be converted: this system has no conversion from it; --encoding names another");
    }
    conversion c = convert("UTF-8", encoding, data);
    if (c.error != 0) {
        const field_place at = end_of(c.out);
        const std::string how =
            given.empty() ? " (which the text was taken to be; --encoding names the one it is in)" : "";
        if (c.error == EINVAL) {
            reject_at(name, at.line, at.column, "the input ends inside a character of " + encoding + how);
        }
        const std::string_view bytes = std::string_view(data).substr(c.converted, unit_of(encoding));
        reject_at(name, at.line, at.column,
                  std::string(bytes.size() == 1 ? "the byte " : "the bytes ") + hex_escaped(bytes) +
                      (bytes.size() == 1 ? " is" : " are") + " no character of " + encoding + how);
    }
    data = std::move(c.out);
    return encoding;
}

std::string encode_text(std::string_view text, std::string_view encoding, std::string_view name)
{
    if (encoding.empty()) {
        return std::string(text);
    }
    conversion c = convert(std::string(encoding), "UTF-8", text);
    if (c.error != 0) {
        const field_place at = end_of(text.substr(0, c.converted));
        throw input_error(std::string(name) + ": cannot be written in " + std::string(encoding) +
                          ", the input's: line " + std::to_string(at.line) + " holds a character that it has none for");
    }
    return std::move(c.out);
}

character_columns::character_columns(std::string_view text) : text_(text)
{
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        starts_.push_back(at + 1);
    }
}

std::size_t character_columns::operator()(std::size_t line, std::size_t byte_column) const
{
    if (line == 0 || line > starts_.size() || byte_column == 0) {
        return byte_column;
    }
    const std::size_t start = starts_[line - 1];
    const std::size_t end = std::min(text_.size(), start + byte_column - 1);
    return characters(text_.substr(start, end - start), line == 1) + 1;
}

void count_columns_in_characters(std::vector<row> &rows, std::string_view text)
{
    const character_columns columns(text);
    for (row &r : rows) {
        r.column = columns(r.line, r.column);
    }
}

void rethrow_read_as(std::string_view encoding, std::string_view text, std::string_view name)
{
    try {
        throw;
    } catch (const input_error &e) {
        if (encoding.empty()) {
            throw;
        }
        // "name:line:column: why", its column counted again in characters.
        std::string what = e.what();
        const std::string prefix = std::string(name) + ":";
        std::size_t line = 0;
        std::size_t column = 0;
        const char *end = what.data() + what.size();
        if (what.starts_with(prefix)) {
            const char *at = what.data() + prefix.size();
            const auto [after_line, line_error] = std::from_chars(at, end, line);
            if (line_error == std::errc() && after_line != end && *after_line == ':') {
                const auto [after_column, column_error] = std::from_chars(after_line + 1, end, column);
                if (column_error == std::errc() && after_column != end && *after_column == ':') {
                    what = prefix + std::to_string(line) + ":" + std::to_string(character_columns(text)(line, column)) +
                           what.substr(static_cast<std::size_t>(after_column - what.data()));
                }
            }
        }
        throw input_error(what + " (the text read as " + std::string(encoding) + "; --encoding names another)");
    }
}

} // namespace zeroset::cli
