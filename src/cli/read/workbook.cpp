/*
 * Recognises a workbook by its bytes rather than its name, hands it to the reader for its format,
 * and turns the cells into a table with header, records and places. Formats that are recognised
 * but not read end in a refusal that tells the user what to do instead. While the table is built,
 * cells whose shown number differs from the stored one, and formulas without a saved value, are
 * noted without judgement. Once the value column is known, a later step looks through those notes
 * for that column alone, refusing the unsaved formulas and counting the rounded numbers.
 */
#include "workbook.h"

#include "cell_number.h"
#include "ods.h"
#include "xls.h"
#include "xlsx.h"
#include "zip_xml.h"

#include <algorithm>
#include <array>

namespace zeroset::cli {

namespace {

constexpr std::string_view zip_signature = "PK\x03\x04";
// Old .xls workbooks, and encrypted ones of any kind, are OLE2 compound files.
constexpr std::string_view compound_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Being noreturn, it can end a switch case or a function that returns a value without a break or a
// return.
[[noreturn]] void refuse(std::string_view name, const std::string &why)
{
    throw input_error(std::string(name) + ": " + why);
}

// The cells of a row, up to its last that is not empty.
std::size_t used_width(const workbook_row &r)
{
    std::size_t width = r.cells.size();
    // A formula without a saved value counts as used although its text is empty; otherwise it
    // would be dropped at a row's end and could not be reported.
    while (width > 0 && r.cells[width - 1].text.empty() && !r.cells[width - 1].unsaved) {
        --width;
    }
    return width;
}

} // namespace

// Gives nullopt when the data starts like neither container. The order of the zip tests matters,
// as the formats share part names.
std::optional<workbook_kind> workbook_kind_of(std::string_view data)
{
    if (data.starts_with(compound_signature)) {
        // An encrypted workbook of any kind holds a stream of this name
        // (UTF-16 in the file's directory); an old .xls one does not.
        constexpr std::string_view encrypted{"E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28};
        return data.find(encrypted) == std::string_view::npos ? workbook_kind::xls : workbook_kind::other_compound;
    }
    if (!data.starts_with(zip_signature)) {
        return std::nullopt;
    }
    // Must precede the .xlsx test: an .xlsb package also holds [Content_Types].xml and would be
    // taken for an .xlsx.
    if (zip_holds(data, "xl/workbook.bin")) {
        return workbook_kind::xlsb;
    }
    if (zip_holds(data, "[Content_Types].xml") || zip_holds(data, "xl/workbook.xml")) {
        return workbook_kind::xlsx;
    }
    // Compared as a prefix, so the media type of spreadsheet templates, which adds "-template", is
    // accepted too.
    if (const std::optional<std::string> type = zip_part_start(data, "mimetype", 64);
        type && type->starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
        return workbook_kind::ods;
    }
    if (zip_holds(data, "Index/Document.iwa")) {
        return workbook_kind::numbers;
    }
    return workbook_kind::other_zip;
}

// The comparison is exact: ext needs its leading dot and lower case. The list includes kinds that
// read_sheet_cells refuses, such as .fods and .numbers.
bool workbook_extension(std::string_view ext)
{
    static constexpr std::array<std::string_view, 11> workbooks = {
        ".xlsx", ".xlsm", ".xlsb", ".xltx", ".xltm", ".xls", ".xlt", ".ods", ".ots", ".fods", ".numbers"};
    return std::find(workbooks.begin(), workbooks.end(), ext) != workbooks.end();
}

sheet_cells read_sheet_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted)
{
    const std::optional<workbook_kind> kind = workbook_kind_of(data);
    if (!kind) {
        // Text that a workbook's name was given to: say what it is when it shows.
        const std::string_view start = data.substr(0, 4096);
        // Ignores the case of ASCII letters in the data only, so the word searched for must be
        // given in lower case.
        const auto holds = [&](std::string_view word) {
            return std::search(start.begin(), start.end(), word.begin(), word.end(), [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                   }) != start.end();
        };
        // Has to come before the HTML test, because a flat OpenDocument file can hold
        // "<table:table", which "<table" would match.
        if (holds("<office:document")) {
            refuse(name, "a flat OpenDocument spreadsheet (.fods), which this does not read: save it as .ods");
        }
        if (holds("<html") || holds("<table")) {
            refuse(name, "an HTML page named as a workbook (as some web exports are), which this does not read: open "
                         "it in your spreadsheet and save it as .xlsx");
        }
        refuse(name, "not a workbook: an .xlsx, .ods or .xls file is a zip archive or an OLE2 compound file, and "
                     "this is neither (if it is CSV text, name it .csv)");
    }
    switch (*kind) {
    case workbook_kind::xlsx:
        return read_xlsx_cells(data, name, wanted);
    case workbook_kind::xlsb:
        refuse(name, "an .xlsb (binary) workbook, which this does not read: save it as .xlsx");
    case workbook_kind::numbers:
        refuse(name, "an Apple Numbers document, which this does not read: export it as .xlsx or CSV");
    case workbook_kind::other_zip: {
        // One that cannot be opened says why.
        const zip_package archive(data, name, "a damaged zip archive (as .xlsx and .ods workbooks are)");
        archive.fail("a zip archive that holds no workbook this reads (.xlsx or .ods)");
    }
    case workbook_kind::ods:
        return read_ods_cells(data, name, wanted);
    case workbook_kind::xls:
        return read_xls_cells(data, name, wanted);
    case workbook_kind::other_compound:
        // Leaves the switch for the refusal below it, which is meant for encrypted workbooks
        // alone.
        break;
    }
    refuse(name, "a password-protected (encrypted) workbook: save it without a password");
}

sheet read_workbook(std::string_view data, std::string_view name, const workbook_options &options)
{
    sheet_cells cells = read_sheet_cells(data, name, options.sheet);
    sheet out;
    out.name = std::move(cells.name);
    table &t = out.rows;
    t.text = false;
    for (workbook_row &r : cells.rows) {
        // Cells formatted but empty at the end of a row are no fields.
        const std::size_t width = used_width(r);
        // Empty rows are skipped, also ahead of the header, yet later records keep their line in
        // the sheet because it is taken from the row and not counted here.
        if (width == 0) {
            continue;
        }
        record rec;
        rec.line = r.line;
        for (std::size_t k = 0; k < width; ++k) {
            workbook_cell &c = r.cells[k];
            const bool as_stored = options.stored_values && c.kind == cell_kind::number;
            // Notes a number whose display hides part of it, such as 12.35 for a stored 12.3456.
            // This must run before the texts are moved out below. With stored_values no cell is
            // noted, since the stored number is what gets used.
            if (!as_stored && c.kind == cell_kind::number && !same_decimal(c.text, c.stored)) {
                out.shown.push_back(noted_cell{r.line, k, {}});
            }
            if (c.unsaved) {
                // The field index counts from 0, as in settle_value_cells. Header cells are noted
                // here too and left out there.
                out.unsaved.push_back(noted_cell{r.line, k, c.formula});
            }
            rec.fields.push_back(as_stored ? std::move(c.stored) : std::move(c.text));
            rec.kinds.push_back(c.kind);
        }
        // The first row that is not empty becomes the header, and its length sets the table's
        // width.
        if (options.header && !t.header) {
            t.header = std::move(rec);
            t.width = t.header->fields.size();
            continue;
        }
        t.records.push_back(std::move(rec));
    }
    if (!options.header) {
        // Without a header the widest record sets the width, so this has to wait until all rows
        // are in.
        for (const auto &r : t.records) {
            t.width = std::max(t.width, r.fields.size());
        }
    }
    if (options.header && !t.header) {
        refuse(name, "sheet " + quote_value(out.name) + " is empty: it has no header row");
    }
    // A row's empty cells at its end are empty fields up to the header's width.
    const auto complete = [&](record &r) {
        // Pads but never cuts: under a header of 3 fields, a row of 2 gains an empty text field
        // with its place in column 3, while a row of 5 keeps all 5.
        const std::size_t width = std::max(r.fields.size(), t.width);
        r.fields.resize(width);
        r.kinds.resize(width, cell_kind::text);
        r.places.clear();
        for (std::size_t k = 0; k < width; ++k) {
            r.places.push_back(field_place{r.line, k + 1});
        }
    };
    if (t.header) {
        complete(*t.header);
    }
    for (auto &r : t.records) {
        complete(r);
    }
    return out;
}

// Call it once the value column is known, with field counted from 0. Unsaved formulas in other
// columns do not stop the reading.
void settle_value_cells(const sheet &s, std::size_t field, std::string_view name, reading &read)
{
    const std::size_t header_line = s.rows.header ? s.rows.header->line : 0;
    // Runs before the counting, so a refusal leaves the reading's counts untouched.
    for (const noted_cell &c : s.unsaved) {
        if (c.field == field && c.line != header_line) {
            reject_at(name, c.line, field + 1,
                      column_description(s.rows, field) + ": the cell holds a formula (=" + c.formula +
                          ") whose value was never saved: open and save it in your spreadsheet");
        }
    }
    for (const noted_cell &c : s.shown) {
        if (c.field == field && c.line != header_line) {
            read.first_shown_line = read.shown_cells == 0 ? c.line : read.first_shown_line;
            ++read.shown_cells;
        }
    }
}

} // namespace zeroset::cli
