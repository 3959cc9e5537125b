#include "forms.h"
#include "json_fields.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view replacement = "\xef\xbf\xbd"; // U+FFFD

struct json_text_form {
    std::string text;                 // valid UTF-8
    std::optional<std::string> bytes; // the exact bytes, escaped; only when text differs
};

json_text_form text_form(std::string_view s)
{
    json_text_form form;
    std::string escaped;
    bool exact = true;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8_sequence(s, at);
        if (length == 0 || s[at] == '\\') {
            escaped += hex_escaped(s.substr(at, 1));
        }
        if (length == 0) {
            form.text += replacement;
            exact = false;
            ++at;
            continue;
        }
        if (s[at] != '\\') {
            escaped.append(s.substr(at, length));
        }
        form.text.append(s.substr(at, length));
        at += length;
    }
    if (!exact) {
        form.bytes = std::move(escaped);
    }
    return form;
}

// The inverse of the `_bytes` form; nullopt for text that is not that form.
std::optional<std::string> unescape_bytes(std::string_view escaped)
{
    std::string bytes;
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '\\') {
            bytes += escaped[at];
            continue;
        }
        unsigned value = 0;
        const char *first = escaped.data() + at + 2;
        if (escaped.size() - at < 4 || escaped[at + 1] != 'x' ||
            std::from_chars(first, first + 2, value, 16) != std::from_chars_result{first + 2, std::errc()}) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
        at += 3;
    }
    return bytes;
}

} // namespace

// Text from the input (a file name, a label, a value as written) is any
// bytes; JSON holds UTF-8. Valid UTF-8 is stored as it is. Otherwise `key`
// holds the text with each byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, so that it reads and prints, and `key`_bytes beside it
// holds the text exactly: each such byte, and each backslash, written as
// \xHH (two lowercase hex digits), everything else as it is. Nothing is lost,
// and a reader that knows only `key` still gets readable text.
void put_text(json &j, const std::string &key, std::string_view s)
{
    json_text_form form = text_form(s);
    j[key] = std::move(form.text);
    if (form.bytes) {
        j[key + "_bytes"] = std::move(*form.bytes);
    }
}

// Texts of the input under `key` as an object keyed by `keys`, and beside
// it, under `key`_bytes, the exact bytes of those that are not UTF-8, as
// put_text does for one text. A row with fewer fields than the header has
// the rest empty.
void put_texts(json &j, const std::string &key, const std::vector<std::string> &keys,
               const std::vector<std::string> &texts)
{
    json object = json::object();
    json bytes = json::object();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        json_text_form form = text_form(k < texts.size() ? texts[k] : std::string());
        object[keys[k]] = std::move(form.text);
        if (form.bytes) {
            bytes[keys[k]] = std::move(*form.bytes);
        }
    }
    j[key] = std::move(object);
    if (!bytes.empty()) {
        j[key + "_bytes"] = std::move(bytes);
    }
}

// A text field as put_text stored it: the exact bytes of `key`_bytes when
// present (checked against `key`), else `key` itself.
std::string input_text(const json_fields &r, const json &j, const std::string &key, const std::string &path)
{
    std::string text = r.text(j, key, path);
    if (!j.contains(key + "_bytes")) {
        return text;
    }
    const std::optional<std::string> bytes = unescape_bytes(r.text(j, key + "_bytes", path));
    if (!bytes) {
        r.fail(path + key + "_bytes", "must be text with \\xHH escapes");
    }
    if (text_form(*bytes).text != text) {
        r.fail(path + key, "is not the text of \"" + key + "_bytes\"");
    }
    return *bytes;
}

// An object of texts that put_texts stored: its keys and texts, checked
// against `key`_bytes as input_text checks one text.
void input_texts(const json_fields &r, const json &j, const std::string &key, const std::string &path,
                 std::vector<std::string> &keys, std::vector<std::string> &texts)
{
    const json &object = r.get(j, key, path);
    if (!object.is_object()) {
        r.fail(path + key, "must be an object of texts");
    }
    const json none = json::object();
    const json &bytes = j.contains(key + "_bytes") ? j.at(key + "_bytes") : none;
    if (!bytes.is_object()) {
        r.fail(path + key + "_bytes", "must be an object of texts");
    }
    for (const auto &[name, value] : bytes.items()) {
        if (!object.contains(name)) {
            const std::string why = "holds " + quote_value(name) + ", which \"" + key + "\" does not";
            r.fail(path + key + "_bytes", why);
        }
    }
    for (const auto &[name, value] : object.items()) {
        keys.push_back(name);
        json one = {{name, value}};
        if (bytes.contains(name)) {
            one[name + "_bytes"] = bytes.at(name);
        }
        texts.push_back(input_text(r, one, name, path + key + "."));
    }
}

} // namespace zeroset::cli
