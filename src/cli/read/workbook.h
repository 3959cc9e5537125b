// Reading a sheet of a workbook as a table: .xlsx (Office Open XML), .ods
// (OpenDocument) and old .xls, told apart by their content. Text cells as
// they are, numbers as the cell shows them, dates as yyyy-mm-dd.
#pragma once

#include "input.h"
#include "reading.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// The kinds of file that look like workbooks, by their content; the last
// ones are named in a refusal only.
enum class workbook_kind { xlsx, ods, xls, xlsb, numbers, other_zip, other_compound };

// The kind of workbook `data` is: a zip archive by its parts, an OLE2
// compound file by its signature; nullopt for anything else (text).
std::optional<workbook_kind> workbook_kind_of(std::string_view data);
// Whether a file name's extension (".xlsx", lower case) says workbook.
bool workbook_extension(std::string_view ext);

// One cell as its sheet holds it.
struct workbook_cell {
    cell_kind kind = cell_kind::text;
    // As the cell shows it: text; a number rounded to the decimals its
    // format fixes, or else to 15 significant digits; a date as yyyy-mm-dd.
    std::string text;
    // A number as it stores it, to 15 significant digits.
    std::string stored;
    std::string format; // an .xlsx number format code, for the marked copy
    bool boolean = false;
    // A formula whose value was never saved: `text` is empty, `formula` is it.
    bool unsaved = false;
    std::string formula;
};

struct workbook_row {
    std::size_t line = 0;             // 1-based row number in the sheet
    std::vector<workbook_cell> cells; // by column, from A
};

struct sheet_cells {
    std::string name; // the sheet's name in the workbook
    std::vector<workbook_row> rows;
};

struct workbook_options {
    std::optional<std::string> sheet; // nullopt: the first
    bool header = true;
    bool stored_values = false; // numbers as they store them, not as they show
};

// The cells of the sheet named `options.sheet`, or of the first. A file that
// is no workbook this reads, is damaged or is password-protected throws
// input_error "name: why"; so does an unknown sheet name, naming them all.
sheet_cells read_sheet_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted);

// A cell of the table that needs a word before its column is read as values.
struct noted_cell {
    std::size_t line = 0;
    std::size_t field = 0; // 0-based
    std::string formula;   // of an unsaved one
};

struct sheet {
    std::string name;
    table rows;
    std::vector<noted_cell> shown;   // numbers read as shown, which differ from what they store
    std::vector<noted_cell> unsaved; // formulas with no saved value
};

// The sheet as a table. Cells are placed as name:row:column (C5 is 5:3).
sheet read_workbook(std::string_view data, std::string_view name, const workbook_options &options);

// Once the value column (`field`) is chosen: refuses a formula of it that
// has no saved value, naming its place, and says in `read` how many of its
// numbers were read as their format shows them.
void settle_value_cells(const sheet &s, std::size_t field, std::string_view name, reading &read);

} // namespace zeroset::cli
