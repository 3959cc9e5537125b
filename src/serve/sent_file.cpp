/*
 * Turns a ledger sent in a request, as base64 bytes or as CSV text, into the command's cli::input,
 * and builds two replies from it. Cheap checks of name, kind and number of rows come before the
 * reader, whose tables take far more memory than the text, and the exact count of values comes
 * after it. read_table answers with the table and how it was read, while marked_file writes the
 * ledger again with the subsets marked. Both go through read_ledger; read_table turns a refusal
 * into a JSON reply, whereas marked_file lets it out to its caller.
 */
#include "sent_file.h"

#include <amount.h>
#include <commands.h>
#include <text.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace zeroset::serve {

using json = nlohmann::json;

// Gathers four characters of 6 bits into 24 bits and writes them as three bytes, so "TWFu" gives
// "Man"; a padded last group is written after the loop. Anything outside the alphabet is refused,
// line breaks included. Empty text gives empty bytes.
std::string decode_base64(std::string_view text, const std::string &field)
{
    // The value of each character of the alphabet, -1 for the others.
    static const std::array<int, 256> value = [] {
        // Built once, on the first call. '=' is not in the alphabet, so it keeps -1 and is refused
        // anywhere but in the padding.
        std::array<int, 256> v{};
        v.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t k = 0; k < alphabet.size(); ++k) {
            v[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
        }
        return v;
    }();
    if (text.size() % 4 != 0) {
        throw refusal(400,
                      field + ": " + std::to_string(text.size()) +
                          " characters, which is no base64 text (a multiple of 4 characters, padded with '=')",
                      field);
    }
    std::size_t padding = 0;
    // Takes off two '=' at most: of "====" two remain, and the first is refused at offset 0. The
    // size test keeps the index from wrapping on empty text.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < text.size() - padding; ++k) {
        const int v = value[static_cast<unsigned char>(text[k])];
        if (v < 0) {
            // The message quotes the whole UTF-8 character, not its first byte alone, and takes at
            // least one byte where no valid sequence starts.
            const std::size_t width = std::max<std::size_t>(1, cli::utf8_sequence(text, k));
            throw refusal(400,
                          field + ": the character " + cli::quote_value(text.substr(k, width)) + " at offset " +
                              std::to_string(k) + " is not base64",
                          field);
        }
        bits = (bits << 6U) | static_cast<std::uint32_t>(v);
        if (k % 4 == 3) {
            bytes.push_back(static_cast<char>((bits >> 16U) & 0xFFU));
            bytes.push_back(static_cast<char>((bits >> 8U) & 0xFFU));
            bytes.push_back(static_cast<char>(bits & 0xFFU));
            bits = 0;
        }
    }
    // The last group: 2 characters for one byte, 3 for two.
    if (padding == 2) {
        // Two characters hold 12 bits, the upper 8 of them the byte: "TQ==" gives 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77, "M". The lower 4 bits are dropped.
        bytes.push_back(static_cast<char>((bits >> 4U) & 0xFFU));
    } else if (padding == 1) {
        // Three characters hold 18 bits, two bytes and 2 bits that are dropped: "TWE=" gives
        // 79236, whose shifts by 10 and by 2 leave 77 and 97, "Ma".
        bytes.push_back(static_cast<char>((bits >> 10U) & 0xFFU));
        bytes.push_back(static_cast<char>((bits >> 2U) & 0xFFU));
    }
    return bytes;
}

namespace {

// The longest file name taken: what file systems allow in one name.
constexpr std::size_t max_name_bytes = 255;

struct sent_file {
    std::string name;
    std::string bytes;
};

// "file": {"name": "ledger.xlsx", "base64": "..."}; `field` is the key that sent it.
sent_file read_sent_file(const json &file, const std::string &field)
{
    const std::string form = field + R"(: expected {"name": "ledger.xlsx", "base64": "the file's bytes"})";
    if (!file.is_object()) {
        throw refusal(400,
                      form + (file.is_string() ? ": the server opens no file of its own; send the file's bytes" : ""),
                      field);
    }
    // Unknown keys are looked for before missing ones, so that a misspelt "nmae" is named in the
    // message instead of getting only the general form.
    for (const auto &item : file.items()) {
        if (item.key() != "name" && item.key() != "base64") {
            std::string message = field;
            message += ": unknown key " + cli::quote_value(item.key()) + "; " + form;
            throw refusal(400, message, field);
        }
    }
    if (!file.contains("name") || !file["name"].is_string() || !file.contains("base64") ||
        !file["base64"].is_string()) {
        throw refusal(400, form, field);
    }
    sent_file sent;
    sent.name = file["name"].get<std::string>();
    // The name stands in every message about the file and tells its kind.
    if (sent.name.empty() || sent.name.size() > max_name_bytes || cli::printable(sent.name) != sent.name ||
        sent.name.find('/') != std::string::npos) {
        throw refusal(400,
                      field + ": the name " + cli::quote_value(sent.name) + " is no file's name (1 to " +
                          std::to_string(max_name_bytes) +
                          " bytes of UTF-8 text without control characters or '/'); it tells the file's kind, "
                          "such as \"ledger.csv\"",
                      field);
    }
    // Taken by reference, so the base64 text, which may be nearly the whole body, is not copied
    // once more.
    sent.bytes = decode_base64(file["base64"].get_ref<const std::string &>(), field);
    return sent;
}

// The lines of a CSV text that hold something, a line break inside quotes
// not ending one: at least the rows that the reader would make of it, counted
// before it makes them, which takes far more memory than the text.
std::size_t records(std::string_view text)
{
    std::size_t count = 0;
    bool quoted = false;
    bool filled = false;
    for (const char c : text) {
        // A doubled quote inside a quoted field flips the state twice and so leaves it as it was.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\n' && !quoted) {
            count += filled ? 1 : 0;
            filled = false;
            continue;
        }
        // Blanks and a carriage return alone do not fill a line, but a comma does. The text "a,1",
        // an empty line, then "x" and "y" in one quoted field across a line break, counts 2.
        filled = filled || (c != '\r' && c != ' ' && c != '\t');
    }
    // The last line counts even when no line break ends it.
    return count + (filled ? 1 : 0);
}

// A workbook's bytes (a zip archive, or an old compound file), whose rows
// cannot be counted before the reader opens them.
bool workbook_bytes(std::string_view data)
{
    return data.starts_with("PK\x03\x04") || data.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

// Bytes that are neither text nor a workbook (a PDF, an image): the reader
// would take them for a list of amounts and refuse the first line. Text has
// no NUL byte, except as UTF-16, which starts with its byte order mark or
// is named by the request's encoding.
void check_kind(std::string_view data, const std::string &name, const std::string &encoding, const std::string &field)
{
    // Only the start is searched for a NUL byte, so the cost does not grow with the file; one
    // further on is left to the reader.
    constexpr std::size_t looked_at = 4096;
    if (!encoding.empty() || workbook_bytes(data) || data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF") ||
        data.substr(0, looked_at).find('\0') == std::string_view::npos) {
        return;
    }
    throw refusal(415,
                  field + ": " + cli::quote_value(name) +
                      " is not a format that zeroset reads: neither text (CSV, TSV, or one amount per line) nor a "
                      "workbook",
                  field);
}

// An early bound on the rows of a text, before the reader builds them. A workbook passes unchecked
// here and is held to the limit by check_values once it is read.
void check_rows(std::string_view data, const std::string &field, const limits &limits)
{
    if (workbook_bytes(data)) {
        return;
    }
    // One row more than the values is let through for a header: with a limit of 100000, 100001
    // rows pass and 100002 are refused.
    if (const std::size_t rows = records(data); rows > limits.max_values + 1) {
        throw refusal(413,
                      field + ": " + std::to_string(rows) + " rows; this server takes at most " +
                          std::to_string(limits.max_values) + " values (zeroset serve --max-values)",
                      field);
    }
}

// The value column when none is named: the last one whose every cell that
// holds something reads as an amount, in one form or another ("" when none
// does), where an export keeps the amount, after dates, numbers and names.
std::string likely_column(const cli::table &t)
{
    // Goes from the last column to the first and tests k before lowering it, so a table of width 0
    // is not entered. With the columns date, name, amount and note, the note fails on its first
    // word and the third column is returned as "3", counted from 1.
    for (std::size_t k = t.width; k-- > 0;) {
        bool any = false;
        bool all = true;
        for (const cli::record &r : t.records) {
            // A short row or an empty cell says nothing for or against the column.
            if (k >= r.fields.size() || cli::trimmed_cell(r.fields[k]).empty()) {
                continue;
            }
            // A cell that the workbook marks as a date rules the column out, whatever its text
            // looks like. kinds is empty when the table has no cell kinds, so it is tested before
            // it is indexed.
            if (!r.kinds.empty() && r.kinds[k] == cli::cell_kind::date) {
                all = false;
                break;
            }
            try {
                cli::check_amount_form(cli::trimmed_cell(r.fields[k]));
                any = true;
            } catch (const cli::amount_error &) {
                all = false;
                break;
            }
        }
        // Without `any`, a column with nothing in it would pass as one of amounts.
        if (any && all) {
            return std::to_string(k + 1);
        }
    }
    return {};
}

// Begins as an array, so that a record without fields is sent as [] and not as null.
nlohmann::ordered_json fields_json(const std::vector<std::string> &fields)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &f : fields) {
        list.push_back(f);
    }
    return list;
}

// The table as the reader read it: what the page shows.
struct shown_table {
    nlohmann::ordered_json header; // {"line", "fields"} or null
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    std::string format = "plain"; // "csv" (CSV or TSV text), "workbook" or "plain"
    std::optional<char> delimiter;
    std::optional<std::size_t> column; // 0-based, once the request or the guess names one that the table has
    // Set by show(). While it is false, read_table makes the rows from the values read, and a
    // refusal carries no table.
    bool read = false;
};

// Copies the reader's table into JSON as soon as it is seen, before a column is settled, so that a
// refusal that comes later can still carry the rows.
void show(shown_table &shown, const cli::table &t)
{
    shown.read = true;
    shown.format = t.text ? "csv" : "workbook";
    if (t.text) {
        shown.delimiter = t.delimiter;
    }
    if (t.header) {
        shown.header = {{"line", t.header->line}, {"fields", fields_json(t.header->fields)}};
    }
    for (const cli::record &r : t.records) {
        shown.rows.push_back({{"line", r.line}, {"fields", fields_json(r.fields)}});
    }
}

// Serves both the answer and the refusal. The column is kept from 0 and sent from 1, so 2 becomes
// 3; a column or delimiter that is not known is sent as null.
nlohmann::ordered_json table_json(const shown_table &shown, const std::string &name)
{
    nlohmann::ordered_json j;
    j["name"] = name;
    j["format"] = shown.format;
    j["delimiter"] = shown.delimiter ? nlohmann::ordered_json(std::string(1, *shown.delimiter)) : nullptr;
    j["header"] = shown.header;
    j["rows"] = shown.rows;
    j["column"] = shown.column ? nlohmann::ordered_json(*shown.column + 1) : nullptr;
    return j;
}

} // namespace

namespace {

// The exact limit, applied to what the reader made of the input: it catches workbooks, and a text
// without a header that check_rows let through with one row too many.
void check_values(const cli::input &read, const std::string &field, const limits &limits)
{
    if (read.values.size() > limits.max_values) {
        throw refusal(413,
                      field + ": " + std::to_string(read.values.size()) + " values; this server takes at most " +
                          std::to_string(limits.max_values) + " (zeroset serve --max-values)",
                      field);
    }
}

} // namespace

// The order matters: the kind is checked first, as counting lines means nothing in binary data,
// and the bytes and name are moved into the reader, so every check that needs them comes before.
// `seen` is handed on to the reader, and `field` is the request's key that refusals name.
cli::input read_sent(const json &file, const std::string &field, const cli::find_request &request, const limits &limits,
                     const cli::table_seen &seen)
{
    sent_file sent = read_sent_file(file, field);
    check_kind(sent.bytes, sent.name, request.encoding, field);
    check_rows(sent.bytes, field, limits);
    cli::input read = cli::read_input_text(request, std::move(sent.bytes), std::move(sent.name), seen);
    check_values(read, field, limits);
    return read;
}

// Used before the file has been checked, so anything malformed gives an empty name here and is
// left for read_sent_file to refuse.
std::string sent_name(const json &file)
{
    return file.is_object() && file.contains("name") && file["name"].is_string() ? file["name"].get<std::string>()
                                                                                 : std::string();
}

// Takes every input but "csv" to be "file", so a caller must first turn away "values", as
// read_table and marked_file do.
cli::input read_ledger(const request_body &body, const limits &limits, const cli::table_seen &seen)
{
    if (body.input != "csv") {
        return read_sent(body.parsed["file"], "file", body.request, limits, seen);
    }
    const json &text = body.parsed["csv"];
    if (!text.is_string()) {
        throw refusal(400, "csv: expected the text of a CSV file", "csv");
    }
    // CSV text skips check_kind and goes straight to the row count; both kinds of input end with
    // check_values.
    check_rows(text.get_ref<const std::string &>(), "csv", limits);
    cli::input read = cli::read_input_text(body.request, text.get<std::string>(), "csv", seen);
    check_values(read, "csv", limits);
    return read;
}

// Reads the ledger as a search would and reports what came of it, without searching. `shown` and
// `name` stand outside the try block, so that the handler at the end can still send the table that
// was seen before a refusal.
reply read_table(std::string_view body, const limits &limits)
{
    shown_table shown;
    std::string name;
    try {
        request_body b = read_body(body, limits);
        if (b.input == "values") {
            throw refusal(400, R"(values: are read as they are sent; /api/read reads "file" or "csv")", "values");
        }
        // Messages and the reply need some name, so the key of the input stands in when the file
        // has none that can be used.
        name = b.input == "file" && !sent_name(b.parsed["file"]).empty() ? sent_name(b.parsed["file"]) : b.input;
        // Debit and credit columns name the amounts as the column does.
        const std::string given = b.request.debit.empty() ? b.request.column : b.request.debit;
        // The reader calls this with its table and goes on with the column returned. A column is
        // guessed only when the request names none and the table has more than one; if the guess
        // finds nothing, the empty string is returned and the reader decides.
        const cli::table_seen seen = [&](const cli::table &t) {
            show(shown, t);
            std::string column = given.empty() && t.width > 1 ? likely_column(t) : given;
            try {
                // Only for display: it finds the index of the column to show, and a failure leaves
                // it unset.
                shown.column = cli::select_columns(t, name, cli::csv_columns{column, {}}).value;
            } catch (const cli::input_error &) {
                // The reader refuses it in its own words, next.
            }
            return column;
        };
        cli::input read;
        try {
            read = read_ledger(b, limits, seen);
        } catch (const cli::usage_error &e) {
            // A usage error knows which option it concerns, while an input error is laid to the
            // key that carried the ledger.
            throw refusal(400, e.what(), e.field());
        } catch (const cli::input_error &e) {
            throw refusal(400, e.what(), b.input);
        }
        // No table was seen, as with one amount per line: each row is then shown as a single field
        // with its text.
        if (!shown.read) {
            for (const cli::row &r : read.rows) {
                shown.rows.push_back({{"line", r.line}, {"fields", nlohmann::ordered_json::array({r.text})}});
            }
        }
        // How the values were read, as the answer carries it and says it.
        cli::answer reading;
        reading.input = read.name;
        reading.decimals = read.read.style.decimals;
        reading.read = read.read;
        reading.column = read.column;
        const json carried = cli::to_json(reading);
        std::ostringstream said;
        cli::print_reading(said, reading);
        std::string line = said.str();
        // The last line break goes, since the text is sent as a JSON string.
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        nlohmann::ordered_json j = table_json(shown, read.name);
        j["column_name"] = read.column.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(read.column);
        j["values"] = read.values.size();
        j["decimals"] = carried["decimals"];
        j["decimal_mark"] = carried["decimal_mark"];
        j["said"] = line;
        return {200, cli::json_text(j)};
    } catch (const refusal &e) {
        nlohmann::ordered_json j = error_json(e.what(), e.field());
        // The page gets the rows beside the error when the reader came that far, and null when it
        // did not.
        j["table"] = shown.read ? table_json(shown, name) : nlohmann::ordered_json(nullptr);
        return {e.status(), cli::json_text(j)};
    }
}

// Reads the ledger again from this request and looks up no earlier search, so the indices count
// only for the same ledger read with the same options. Refusals leave as exceptions.
marked marked_file(std::string_view body, const limits &limits)
{
    request_body b = read_body(body, limits, {"subsets"});
    if (b.input == "values") {
        throw refusal(400, R"(values: a marked copy is of a ledger sent as "file" or "csv")", "values");
    }
    cli::input read;
    try {
        read = read_ledger(b, limits);
    } catch (const cli::usage_error &e) {
        throw refusal(400, e.what(), e.field());
    } catch (const cli::input_error &e) {
        throw refusal(400, e.what(), b.input);
    }
    if (read.format == cli::input_format::plain) {
        throw refusal(400,
                      b.input + ": one amount per line has no columns to add the marks to; a marked copy is of a "
                                "table (CSV, TSV or a workbook)",
                      b.input);
    }
    // A missing key gives a null value, which the array test below refuses. An empty list passes
    // and marks nothing.
    const json &subsets = b.parsed.contains("subsets") ? b.parsed["subsets"] : json();
    const std::string form = "subsets: expected the indices of each subset of the answer, such as [[0, 3], [1, 2]]";
    if (!subsets.is_array()) {
        throw refusal(400, form, "subsets");
    }
    cli::answer a;
    for (std::size_t k = 0; k < subsets.size(); ++k) {
        if (!subsets[k].is_array()) {
            throw refusal(400, form, "subsets");
        }
        cli::found_subset s;
        for (const json &index : subsets[k]) {
            // The type is tested first, so negative numbers, fractions and strings never reach
            // get(). Indices must rise within a subset, which also rules out duplicates: with 4
            // values [0, 3] passes, while [3, 3], [3, 0] and [4] are refused. Each subset is
            // checked by itself, so two may share an index.
            if (!index.is_number_unsigned() || index.get<std::uint64_t>() >= read.values.size() ||
                (!s.indices.empty() && index.get<std::uint64_t>() <= s.indices.back())) {
                throw refusal(400,
                              "subsets[" + std::to_string(k) + "]: " + index.dump() +
                                  " is not the next index of a value: each subset lists indices from 0 to " +
                                  std::to_string(read.values.size() - 1) + " in increasing order",
                              "subsets");
            }
            s.indices.push_back(index.get<std::size_t>());
        }
        a.subsets.push_back(std::move(s));
    }
    // The copy keeps the kind of the ledger: a workbook is sent as a workbook, and any other table
    // as CSV text.
    const bool workbook = read.format == cli::input_format::spreadsheet;
    return {cli::marked_copy(read, a),
            workbook ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" : "text/csv; charset=utf-8"};
}

} // namespace zeroset::serve
