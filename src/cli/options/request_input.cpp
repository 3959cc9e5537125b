// The values of the input that a request names, read from its file or from
// a text, by the readers of src/cli/read.
#include "amount.h"
#include "cli.h"
#include "components.h"
#include "encoding.h"
#include "header.h"
#include "input.h"
#include "narrow.h"
#include "option_checks.h"
#include "system.h"
#include "tolerance.h"
#include "workbook.h"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zeroset::cli {

std::string extension(const std::string &path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return "";
    }
    std::string tail = path.substr(dot);
    for (char &c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail;
}

namespace {

std::string read_file(const std::string &path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        throw input_error(path + ": cannot read: " + std::strerror(errno));
    }
    std::string data;
    // Room for all of a regular file at once: growing by doubling would hold
    // the text twice over while it moves.
    struct stat status {};
    if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        data.reserve(static_cast<std::size_t>(status.st_size));
    }
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        data.append(buffer.data(), got);
        if (got < buffer.size()) {
            if (std::ferror(file.get()) != 0) {
                throw input_error(path + ": cannot read: " + std::strerror(errno));
            }
            return data;
        }
    }
}

std::optional<char> parse_delimiter(const std::string &text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    if (text == "tab" || text == "\\t" || text == "\t") {
        return '\t';
    }
    if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
        throw usage_error("--delimiter " + show_value(text) + ": expected one character (not a quote), or tab",
                          "delimiter");
    }
    return text[0];
}

void check_header_and_encoding(const find_request &request, bool workbook)
{
    if (request.header_row && request.no_header) {
        throw usage_error("--header-row and --no-header contradict each other; give one", "header_row");
    }
    if (request.header_row == 0U) {
        throw usage_error("--header-row: expected a line number from 1 on, not \"0\"", "header_row");
    }
    if (!request.encoding.empty() && workbook) {
        throw usage_error("--encoding is for text; a workbook's text is Unicode", "encoding");
    }
    if (!request.encoding.empty() && !known_encoding(request.encoding)) {
        throw usage_error("--encoding " + show_value(request.encoding) +
                              ": not an encoding that this system converts (such as utf-8, utf-16, windows-1252, "
                              "latin1; iconv -l lists them)",
                          "encoding");
    }
}

// The delimiter of a text table: --delimiter, or a tab for a .tsv; nullopt
// leaves it to the text.
std::optional<char> given_delimiter(const find_request &request, const std::string &ext)
{
    std::optional<char> delimiter = parse_delimiter(request.delimiter);
    if (!delimiter && ext == ".tsv") {
        delimiter = '\t';
    }
    return delimiter;
}

// What the input is: a workbook by its name or its bytes; a text table by
// the options or the name; else one amount a line. The options that concern
// another kind are refused.
input_format format_of(const find_request &request, const std::string &ext, std::string_view data, bool delimited)
{
    const bool workbook = workbook_extension(ext) || workbook_kind_of(data);
    if (request.sheet && !workbook) {
        throw usage_error("--sheet needs a workbook", "sheet");
    }
    if (request.stored_values && !workbook) {
        throw usage_error("--stored-values is for a workbook's numbers", "stored_values");
    }
    input_format format = input_format::plain;
    if (workbook) {
        format = input_format::spreadsheet;
    } else if (request.csv || ext == ".csv" || ext == ".tsv" || delimited || request.no_header || request.header_row) {
        format = input_format::text_table;
    }
    if (format == input_format::plain && (!request.column.empty() || !request.labels.empty())) {
        refuse_without_ledger(request.column.empty() ? "label" : "column");
    }
    if (format == input_format::spreadsheet && !request.delimiter.empty()) {
        throw usage_error("--delimiter is for CSV; a workbook has cells", "delimiter");
    }
    return format;
}

// Text converted to UTF-8 from its encoding, which `result.read` keeps;
// below a --header-row that no delimiter was given for, the delimiter is
// the header's.
void decode_input(const find_request &request, std::optional<char> &delimiter, input &result)
{
    if (result.format != input_format::spreadsheet) {
        result.read.encoding = decode_text(result.data, result.name, request.encoding);
    }
    if (!delimiter && request.header_row && result.format == input_format::text_table) {
        delimiter = detect_delimiter(from_line(result.data, *request.header_row));
    }
}

// The table of a workbook's sheet or of CSV text, its header placed below
// any title rows.
sheet read_sheet(const find_request &request, std::optional<char> delimiter, input &result)
{
    sheet book;
    if (result.format == input_format::spreadsheet) {
        book = read_workbook(result.data, result.name,
                             workbook_options{request.sheet, !request.no_header, request.stored_values});
        result.sheet = book.name;
    } else {
        book.rows = read_csv_table(result.data, result.name, table_options{delimiter, !request.no_header});
    }
    result.read.header_line = place_header(book.rows, result.name, request.header_row);
    return book;
}

// Where a row's amount, its sign and its currency stand, by the columns that
// the request names beside the value column.
ledger_layout layout_of(const find_request &request, const table &t, std::string_view name, std::size_t value)
{
    ledger_layout layout{t.width > 1, value, column_name(t, value), sign_source::amount, {}, {}};
    if (const std::string &sign = request.debit.empty() ? request.sign_column : request.credit; !sign.empty()) {
        const std::size_t field = select_column(t, name, sign, request.debit.empty() ? "--sign-column" : "--credit");
        layout.signs = request.debit.empty() ? sign_source::marker_column : sign_source::debit_credit;
        layout.sign = column_beside(t, field);
    }
    if (!request.currency_column.empty()) {
        layout.currency = column_beside(t, select_column(t, name, request.currency_column, "--currency-column"));
    }
    return layout;
}

// The rows that the narrowing keeps, and those it leaves out, with what the
// answer says of them and of the table.
void take_rows(const find_request &request, table &t, const selection &chosen, input &result)
{
    narrowed kept = narrow_table(request, t, result.name);
    result.rows = table_rows(t, result.name, chosen);
    std::swap(t.records, kept.left_out);
    result.left_out = table_rows(t, result.name, chosen);
    result.read.kept = std::move(kept.kept);
    result.group_field = kept.group_field;
    if (kept.group_field) {
        result.group_column = column_description(t, *kept.group_field);
    }
    result.read.dates = std::move(kept.dates);
    result.column = column_name(t, chosen.value);
    result.value_field = chosen.value;
    result.label_fields = chosen.labels;
    result.header = std::move(t.header);
    result.width = t.width;
    result.delimiter = t.delimiter;
}

// The amounts of the rows read, with the decimals and the mark given, the
// ledger's meaning applied.
amount_options amounts_given(const find_request &request)
{
    amount_options given;
    given.decimals = request.decimals;
    if (request.decimal_comma || request.decimal_point) {
        given.mark = request.decimal_comma ? decimal_mark::comma : decimal_mark::point;
    }
    return given;
}

void read_amounts(const find_request &request, const value_column &column, const ledger_layout &layout,
                  const ledger_options &meaning, const std::string &target, input &result)
{
    const amount_options given = amounts_given(request);
    try {
        read_ledger(result.rows, result.left_out, column, layout, target, given, meaning, result.target, result.read);
    } catch (const target_error &e) {
        throw usage_error(e.what(), "target");
    }
    result.tolerance = read_tolerance(request, result.read.style);
    if (!result.read.encoding.empty()) {
        count_columns_in_characters(result.rows, result.data);
    }
}

// A further component's amounts, in the rows that the first one kept (its
// texts in `rows`, in their order), read by the same rules: each column
// settles its own mark and decimals, and the target of its own. The first
// column alone leaves rows out; every other must hold an amount in each
// row kept, of the currency kept.
component read_component(const find_request &request, std::vector<row> rows, const value_column &column,
                         const ledger_layout &layout, const ledger_options &meaning, const std::string &target,
                         const input &result)
{
    const std::string what =
        column.description.empty() ? "number " + std::to_string(result.more.size() + 2) : column.description;
    for (const row &r : rows) {
        if (r.text.find_first_not_of(" \t") == std::string::npos) {
            reject_at(result.name, r.line, r.column,
                      what + ": no amount; with several amount columns every row kept needs one in each (only the "
                             "first column leaves a row out)");
        }
    }
    ledger_options each = meaning;
    each.keep_totals = true; // totals are the first column's to tell
    each.strict = true;
    component c;
    c.name = layout.value_name;
    std::vector<row> left_out;
    reading read;
    try {
        read_ledger(rows, left_out, column, layout, target, amounts_given(request), each, c.target, read);
    } catch (const target_error &e) {
        throw usage_error(e.what(), "target");
    }
    if (!left_out.empty()) {
        const row &r = left_out.front();
        reject_at(result.name, r.line, r.column,
                  what + ": in another currency than the row's first amount column (--currency " + request.currency +
                      ")");
    }
    c.style = read.style;
    c.values.reserve(rows.size());
    c.texts.reserve(rows.size());
    for (row &r : rows) {
        c.values.push_back(r.value);
        c.texts.push_back(std::move(r.text));
    }
    return c;
}

// Where a further amount column stands in each record, by the record's line,
// taken before table_rows takes the records' fields.
struct column_cells {
    std::size_t field = 0;
    std::unordered_map<std::size_t, std::pair<std::size_t, cell_kind>> at; // line: byte column, kind
};

column_cells cells_of(const table &t, std::size_t field)
{
    column_cells cells{field, {}};
    for (const record &r : t.records) {
        if (field < r.fields.size()) {
            cells.at.emplace(r.line,
                             std::pair{r.places[field].column, r.kinds.empty() ? cell_kind::text : r.kinds[field]});
        }
    }
    return cells;
}

// The kept rows with a further column's text in place of the first's.
std::vector<row> rows_of_column(const input &result, const column_cells &cells, const std::string &description)
{
    std::vector<row> rows;
    rows.reserve(result.rows.size());
    for (const row &kept : result.rows) {
        const auto cell = cells.at.find(kept.line);
        if (cell == cells.at.end()) {
            reject_at(result.name, kept.line, kept.column,
                      "this row has " + std::to_string(kept.fields.size()) + " fields; " + description + " is missing");
        }
        row r;
        r.line = kept.line;
        r.column = cell->second.first;
        r.text = kept.fields[cells.field];
        r.begin = kept.begin;
        r.end = kept.end;
        if (cell->second.second == cell_kind::date) {
            reject_at(result.name, r.line, r.column,
                      description + ": the cell is a date (" + r.text + "), not an amount");
        }
        r.stored_number = cell->second.second == cell_kind::number;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The rows of the input and their amounts: plain lines, or a table's rows
// by the columns chosen, narrowed.
void read_rows(const find_request &request, std::optional<char> delimiter, const ledger_options &meaning,
               const table_seen &seen, input &result)
{
    if (result.format == input_format::plain) {
        std::vector<std::vector<row>> numbers = read_plain_components(result.data, result.name);
        check_components(request, numbers.size());
        const target_texts targets = component_targets(request, numbers.size());
        result.rows = std::move(numbers.front());
        read_amounts(request, value_column{result.name, "", true}, ledger_layout{}, meaning, targets.texts[0], result);
        for (std::size_t k = 1; k < numbers.size(); ++k) {
            result.more.push_back(read_component(request, std::move(numbers[k]), value_column{result.name, "", true},
                                                 ledger_layout{}, meaning, targets.texts[k], result));
        }
        check_target_commas(targets, request, result);
        return;
    }
    const std::size_t count = request.more_columns.size() + 1;
    check_components(request, count);
    const target_texts targets = component_targets(request, count);
    sheet book = read_sheet(request, delimiter, result);
    table &t = book.rows;
    const std::string &value = request.debit.empty() ? request.column : request.debit;
    const selection chosen = select_columns(t, result.name, csv_columns{seen ? seen(t) : value, request.labels});
    settle_value_cells(book, chosen.value, result.name, result.read);
    std::vector<column_cells> more;
    for (const std::string &name : request.more_columns) {
        const std::size_t field = select_column(t, result.name, name, "--column");
        if (field == chosen.value ||
            std::any_of(more.begin(), more.end(), [field](const column_cells &c) { return c.field == field; })) {
            throw usage_error("--column names " + column_description(t, field) + " twice", "column");
        }
        reading unused; // its cells shown as their format shows them are the first column's to say
        settle_value_cells(book, field, result.name, unused);
        more.push_back(cells_of(t, field));
    }
    std::vector<std::pair<std::string, std::string>> names; // each further column's description and name
    names.reserve(more.size());
    for (const column_cells &c : more) {
        names.emplace_back(column_description(t, c.field), column_name(t, c.field));
    }
    const ledger_layout layout = layout_of(request, t, result.name, chosen.value);
    const value_column column{result.name, column_description(t, chosen.value), false};
    const bool table_of_columns = t.width > 1;
    take_rows(request, t, chosen, result);
    read_amounts(request, column, layout, meaning, targets.texts[0], result);
    for (std::size_t k = 0; k < more.size(); ++k) {
        ledger_layout beside{table_of_columns, more[k].field, names[k].second, sign_source::amount, {}, {}};
        result.more.push_back(read_component(request, rows_of_column(result, more[k], names[k].first),
                                             value_column{result.name, names[k].first, false}, beside, meaning,
                                             targets.texts[k + 1], result));
    }
    check_target_commas(targets, request, result);
}

// A system A x = b: its unknowns are the values, each of A's rows a
// component, its right-hand sides the targets. It is integers in a form of
// its own, so the options of amounts and ledgers have nothing to read.
input read_system_input(const find_request &request, std::string data, std::string name)
{
    const std::pair<bool, const char *> ledger_options[] = {
        {!request.column.empty() || !request.more_columns.empty(), "column"},
        {!request.labels.empty(), "label"},
        {request.decimals.has_value(), "decimals"},
        {request.decimal_comma, "decimal_comma"},
        {request.decimal_point, "decimal_point"},
        {!request.delimiter.empty(), "delimiter"},
        {request.sheet.has_value(), "sheet"},
        {request.no_header, "no_header"},
        {request.header_row.has_value(), "header_row"},
        {request.csv, "csv"},
        {request.stored_values, "stored_values"},
        {!request.encoding.empty(), "encoding"},
        {!request.where.empty(), "where"},
        {!request.date_column.empty(), "date_column"},
        {!request.currency.empty(), "currency"},
        {!request.currency_column.empty(), "currency_column"},
        {request.keep_totals, "keep_totals"},
        {request.strict, "strict"},
        {!request.mark.empty(), "mark"},
        {request.show_rows, "show_rows"},
    };
    for (const auto &[given, field] : ledger_options) {
        if (given) {
            std::string option = std::string("--") + field;
            std::replace(option.begin(), option.end(), '_', '-');
            throw usage_error(option + " is for ledgers; --format dat reads a system A x = b of integers", field);
        }
    }
    if (request.target != "0" || !request.more_targets.empty()) {
        throw usage_error("--target: a system A x = b gives its own targets, the right-hand sides b; leave it out",
                          "target");
    }
    linear_system system = read_system(data, name);
    check_components(request, system.rows.size());
    check_narrowing(request, false);
    input result;
    result.name = std::move(name);
    result.data = std::move(data);
    result.format = input_format::plain;
    result.system = true;
    result.rows = std::move(system.rows.front());
    result.target = system.right_sides.front();
    result.values.reserve(result.rows.size());
    for (const row &r : result.rows) {
        result.values.push_back(r.value);
    }
    for (std::size_t k = 1; k < system.rows.size(); ++k) {
        component c;
        c.target = system.right_sides[k];
        for (row &r : system.rows[k]) {
            c.values.push_back(r.value);
            c.texts.push_back(std::move(r.text));
        }
        result.more.push_back(std::move(c));
    }
    return result;
}

} // namespace

input read_input(const find_request &request, std::istream &in)
{
    const bool from_stdin = request.file == "-";
    std::string data;
    if (from_stdin) {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw input_error("<stdin>: cannot read standard input");
        }
    } else {
        data = read_file(request.file);
    }
    return read_input_text(request, std::move(data), from_stdin ? "<stdin>" : request.file);
}

input read_input_text(const find_request &request, std::string data, std::string name, const table_seen &seen)
{
    if (request.format == "dat") {
        return read_system_input(request, std::move(data), std::move(name));
    }
    const std::string ext = name == "<stdin>" ? "" : extension(name);
    if (request.decimal_comma && request.decimal_point) {
        throw usage_error("--decimal-comma and --decimal-point contradict each other; give one", "decimal_comma");
    }
    std::optional<char> delimiter = given_delimiter(request, ext);
    input result;
    result.name = std::move(name);
    result.data = std::move(data);
    result.format = format_of(request, ext, result.data, delimiter.has_value());
    check_header_and_encoding(request, result.format == input_format::spreadsheet);
    check_narrowing(request, result.format != input_format::plain);
    const ledger_options meaning = ledger_request(request, result.format);
    decode_input(request, delimiter, result);
    // A fault in converted text says how the text was read.
    try {
        read_rows(request, delimiter, meaning, seen, result);
    } catch (const input_error &) {
        rethrow_read_as(result.read.encoding, result.data, result.name);
    }
    result.values.reserve(result.rows.size());
    for (const auto &r : result.rows) {
        result.values.push_back(r.value);
    }
    return result;
}

std::string library_message(const zeroset::error &e, const std::vector<row> &rows, std::string_view name,
                            std::string_view command)
{
    if (e.value() && *e.value() < rows.size()) {
        return std::string(name) + ":" + std::to_string(rows[*e.value()].line) + ": " + e.reason();
    }
    switch (e.kind()) {
    case zeroset::error_kind::invalid_options:
    case zeroset::error_kind::out_of_memory:
        return std::string(command) + ": " + e.reason();
    case zeroset::error_kind::invalid_input:
    case zeroset::error_kind::no_plan:
        break;
    }
    return std::string(name) + ": " + e.reason();
}

} // namespace zeroset::cli
