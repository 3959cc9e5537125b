// The rows' display: the names the columns go by in the output, each chosen
// row as it stands in the input (--show-rows), and the input written back
// with the chosen rows flagged (--mark).
#include "commands.h"
#include "files.h"

#include <algorithm>
#include <array>
#include <set>
#include <sys/stat.h>

namespace zeroset::cli {

namespace {

// A field as CSV holds it: quoted when it has the delimiter, a quote, a line
// end, or blanks at its ends that a reader would take off.
std::string csv_field(std::string_view text, char delimiter)
{
    const bool quote = text.find_first_of(std::string{delimiter, '"', '\r', '\n'}) != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string csv_line(const std::vector<std::string> &fields, char delimiter)
{
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        line += (k == 0 ? "" : std::string(1, delimiter)) + csv_field(fields[k], delimiter);
    }
    return line;
}

// A spreadsheet's rows are shown and written as CSV.
std::string shown(const input &values, const std::vector<std::string> &fields, std::size_t begin, std::size_t end)
{
    if (values.format == input_format::spreadsheet) {
        return csv_line(fields, ',');
    }
    return values.data.substr(begin, end - begin);
}

// A name for the added column that the header does not hold already.
std::string mark_name(const input &values)
{
    std::string name = "zeroset_match";
    for (int k = 2; values.header && std::find(values.header->fields.begin(), values.header->fields.end(), name) !=
                                         values.header->fields.end();
         ++k) {
        name = "zeroset_match_" + std::to_string(k);
    }
    return name;
}

} // namespace

void add_row_display(const find_request &request, const input &values, answer &a)
{
    a.read = values.read;
    a.column = values.column;
    a.show_rows = request.show_rows;
    if (values.format != input_format::plain) {
        // JSON keys the fields by the header's names when they tell the
        // columns apart as UTF-8, and by column number otherwise.
        std::vector<std::string> names;
        std::set<std::string> distinct;
        bool usable = values.header.has_value();
        for (std::size_t k = 0; k < values.width; ++k) {
            names.push_back(std::to_string(k + 1));
            if (values.header) {
                const std::string &h = values.header->fields[k];
                usable = usable && !h.empty() && valid_utf8(h) && distinct.insert(h).second;
            }
        }
        a.field_keys = usable ? values.header->fields : names;
        for (const std::size_t l : values.label_fields) {
            a.label_keys.push_back(a.field_keys[l]);
        }
    }
    if (!request.show_rows) {
        return;
    }
    if (values.header) {
        a.shown_header = shown(values, values.header->fields, values.header->begin, values.header->end);
    }
    for (auto &s : a.subsets) {
        for (auto &r : s.rows) {
            const row &source = values.rows.at(r.index);
            r.shown = shown(values, source.fields, source.begin, source.end);
        }
    }
}

void check_mark(const find_request &request, const input &values)
{
    if (request.mark.empty()) {
        return;
    }
    if (values.format == input_format::plain) {
        throw usage_error("--mark needs a ledger (CSV, TSV or xlsx): plain text has no columns to add one to", "mark");
    }
    // The copy is text; a name that says workbook would have a spreadsheet
    // program refuse it, or an existing workbook replaced by text.
    static constexpr std::array<std::string_view, 11> workbooks = {
        ".xlsx", ".xlsm", ".xlsb", ".xltx", ".xltm", ".xls", ".xlt", ".ods", ".ots", ".fods", ".numbers"};
    const std::string ext = extension(request.mark);
    if (std::find(workbooks.begin(), workbooks.end(), ext) != workbooks.end()) {
        const bool tabs = values.format == input_format::text_table && values.delimiter == '\t';
        throw usage_error("--mark " + request.mark + ": the marked copy is written as " + (tabs ? "TSV" : "CSV") +
                              " text, not as a workbook, which the name says (" + ext + "); name it " +
                              request.mark.substr(0, request.mark.size() - ext.size()) + (tabs ? ".tsv" : ".csv"),
                          "mark");
    }
    struct stat in {};
    struct stat out {};
    if (request.file != "-" && ::stat(request.file.c_str(), &in) == 0 && ::stat(request.mark.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        throw usage_error("--mark " + request.mark + " is the input itself; name another file", "mark");
    }
    check_writable(request.mark, "marked copy");
}

std::string marked_copy(const input &values, const answer &a)
{
    std::vector<std::string> flags(values.rows.size());
    for (std::size_t k = 0; k < a.subsets.size(); ++k) {
        for (const std::size_t index : a.subsets[k].indices) {
            flags.at(index) += (flags[index].empty() ? "" : " ") + std::to_string(k + 1);
        }
    }
    return marked_copy(values, flags);
}

std::string marked_copy(const input &values, const std::vector<std::string> &flags)
{
    const std::string name = mark_name(values);
    if (values.format == input_format::spreadsheet) {
        std::string out;
        if (values.header) {
            std::vector<std::string> fields = values.header->fields;
            fields.push_back(name);
            out += csv_line(fields, ',') + "\n";
        }
        for (std::size_t i = 0; i < values.rows.size(); ++i) {
            std::vector<std::string> fields = values.rows[i].fields;
            fields.resize(values.width);
            fields.push_back(flags[i]);
            out += csv_line(fields, ',') + "\n";
        }
        return out;
    }
    // The input as it stands, each row given one more field at its end (after
    // empty ones for a row shorter than the others).
    const std::string delimiter(1, values.delimiter);
    std::string out;
    std::size_t at = 0;
    const auto add = [&](std::size_t end, std::size_t fields, const std::string &field) {
        out.append(values.data, at, end - at);
        out.append(values.width > fields ? values.width - fields : 0, values.delimiter);
        out += delimiter + csv_field(field, values.delimiter);
        at = end;
    };
    if (values.header) {
        add(values.header->end, values.header->fields.size(), name);
    }
    for (std::size_t i = 0; i < values.rows.size(); ++i) {
        add(values.rows[i].end, values.rows[i].fields.size(), flags[i]);
    }
    out.append(values.data, at);
    return out;
}

} // namespace zeroset::cli
