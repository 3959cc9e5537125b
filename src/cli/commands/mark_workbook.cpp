/*
 * Writes a new workbook holding the cells of the sheet that was read plus one column of flags to
 * their right, and returns its bytes. The cells are read from the input's data, written one by one
 * through libxlsxwriter into a temporary file, and read back once the workbook is closed. Closing
 * comes before reading, because that is when the library writes the file. Library error codes and
 * failed steps here become an input_error with the --mark prefix. Numbers and dates that cannot be
 * converted fall back to text, so that the copy still shows them.
 */
#include "mark_workbook.h"

#include "workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace zeroset::cli {

namespace {

[[noreturn]] void refuse(const std::string &why)
{
    throw input_error("--mark: cannot write the marked copy: " + why);
}

// The library reports faults by return code, which is easily dropped; wrapping a call in this
// turns the code into an exception, with `what` naming the thing being written.
void check(lxw_error status, const char *what)
{
    if (status != LXW_NO_ERROR) {
        refuse(std::string(what) + ": " + lxw_strerror(status));
    }
}

// A temporary file that libxlsxwriter writes the workbook to, since it writes
// to a path; removed when done.
class scratch_file {
  public:
    scratch_file()
    {
        path_ = (std::filesystem::temp_directory_path() / "zeroset-mark-XXXXXX").string();
        // mkstemp replaces the XXXXXX inside path_ itself and creates the file, which reserves the
        // name. The descriptor is not needed after that, since the library opens the path on its
        // own.
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            refuse(std::string("a temporary file: ") + std::strerror(errno));
        }
        ::close(fd);
    }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
    scratch_file(scratch_file &&) = delete;
    scratch_file &operator=(scratch_file &&) = delete;
    ~scratch_file() { ::unlink(path_.c_str()); }

    [[nodiscard]] const std::string &path() const { return path_; }

    // Gives the finished workbook only after workbook_close has run on this path.
    [[nodiscard]] std::string content() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            refuse("cannot read back the workbook written");
        }
        return bytes;
    }

  private:
    std::string path_;
};

// Reads `digits` digits at `at` into `out`, and the separator after them
// when `then` is not 0.
bool take(std::string_view text, std::size_t &at, std::size_t digits, int &out, char then)
{
    if (at + digits > text.size()) {
        return false;
    }
    const char *begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, begin + digits, out);
    // The number must fill the whole field: in "1:30:00" a two-digit hour stops at the colon after
    // one character and is refused.
    if (error != std::errc() || end != begin + digits) {
        return false;
    }
    at += digits;
    if (then != 0) {
        if (at >= text.size() || text[at] != then) {
            return false;
        }
        ++at;
    }
    return true;
}

// "12:30:00" from `at` to the end.
bool time_of(std::string_view text, std::size_t at, lxw_datetime &d)
{
    // lxw_datetime keeps seconds as a double while take fills an int, hence the detour.
    int second = 0;
    if (!take(text, at, 2, d.hour, ':') || !take(text, at, 2, d.min, ':') || !take(text, at, 2, second, 0) ||
        at != text.size()) {
        return false;
    }
    d.sec = second;
    return true;
}

// "2024-03-01", "2024-03-01 12:30:00" or "12:30:00"; nullopt for any other text.
std::optional<lxw_datetime> date_of(std::string_view text)
{
    lxw_datetime d{};
    // Eight characters can only be a time, as a date needs ten. Year, month and day then stay 0,
    // and write_cell tells a bare time by that year.
    if (text.size() == 8) {
        return time_of(text, 0, d) ? std::optional(d) : std::nullopt;
    }
    std::size_t at = 0;
    if (!take(text, at, 4, d.year, '-') || !take(text, at, 2, d.month, '-') || !take(text, at, 2, d.day, 0)) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] != ' ' || !time_of(text, at + 1, d))) {
        return std::nullopt;
    }
    // The 1900 system's 29 February that never was is no date to write.
    const bool phantom = d.year == 1900 && d.month == 2 && d.day == 29;
    return d.year >= 1900 && !phantom ? std::optional(d) : std::nullopt;
}

// One format for each number format code, as the workbook holds them.
class formats {
  public:
    explicit formats(lxw_workbook *book) : book_(book) {}

    // Returns null for an empty code, which the library takes as no format. The pointers belong to
    // the workbook and are dead once it is closed.
    lxw_format *of(const std::string &code)
    {
        if (code.empty()) {
            return nullptr;
        }
        const auto found = by_code_.find(code);
        if (found != by_code_.end()) {
            return found->second;
        }
        lxw_format *f = workbook_add_format(book_);
        if (f == nullptr) {
            refuse("out of memory");
        }
        format_set_num_format(f, code.c_str());
        by_code_.emplace(code, f);
        return f;
    }

  private:
    lxw_workbook *book_;
    std::map<std::string, lxw_format *, std::less<>> by_code_;
};

void write_cell(lxw_worksheet *sheet, lxw_row_t r, lxw_col_t c, const workbook_cell &cell, bool xlsx_formulas,
                formats &known)
{
    // Tested before the empty text below, so that a formula without text is still written. A
    // source that is not xlsx gets its formula as plain text, "=" included.
    if (cell.unsaved) {
        check(xlsx_formulas ? worksheet_write_formula(sheet, r, c, ("=" + cell.formula).c_str(), nullptr)
                            : worksheet_write_string(sheet, r, c, ("=" + cell.formula).c_str(), nullptr),
              "a formula");
        return;
    }
    if (cell.text.empty()) {
        return;
    }
    if (cell.kind == cell_kind::number) {
        double number = 0;
        // Parses the stored number, not the text shown, and only if all of it is used. Something
        // like "1e999", out of range for a double, drops through to the text at the end.
        const auto [end, error] = std::from_chars(cell.stored.data(), cell.stored.data() + cell.stored.size(), number);
        if (error == std::errc() && end == cell.stored.data() + cell.stored.size()) {
            check(worksheet_write_number(sheet, r, c, number, known.of(cell.format)), "a number");
            return;
        }
    } else if (cell.kind == cell_kind::date) {
        if (std::optional<lxw_datetime> d = date_of(cell.text)) {
            // The cell's own format wins. Without one, year 0 means a time alone, and more than 10
            // characters means a time follows the date: "2024-03-01" has exactly 10.
            const std::string shown = !cell.format.empty() ? cell.format
                                      : d->year == 0       ? "hh:mm:ss"
                                                     : (cell.text.size() > 10 ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd");
            check(worksheet_write_datetime(sheet, r, c, &*d, known.of(shown)), "a date");
            return;
        }
    } else if (cell.boolean) {
        check(worksheet_write_boolean(sheet, r, c, cell.text == "TRUE" ? 1 : 0, nullptr), "a truth value");
        return;
    }
    check(worksheet_write_string(sheet, r, c, cell.text.c_str(), nullptr), "a text");
}

} // namespace

std::string marked_workbook(const input &values, const std::map<std::size_t, std::string> &flags,
                            const std::string &name)
{
    const sheet_cells cells =
        read_sheet_cells(values.data, values.name, values.sheet.empty() ? std::nullopt : std::optional(values.sheet));
    const bool xlsx_formulas = workbook_kind_of(values.data) == workbook_kind::xlsx;
    // The widest row sets the flags' column, so that no cell is overwritten. Columns count from 0:
    // with a width of 5 the cells fill 0 to 4 and the flags go to 5.
    std::size_t width = values.width;
    for (const workbook_row &r : cells.rows) {
        width = std::max(width, r.cells.size());
    }
    if (width >= LXW_COL_MAX) {
        refuse("the sheet has no column left for the flags");
    }
    // Declared before the workbook is opened and destroyed after the return value is built, so the
    // file exists for as long as it is written or read.
    const scratch_file file;
    lxw_workbook_options options{};
    lxw_workbook *book = workbook_new_opt(file.path().c_str(), &options);
    if (book == nullptr) {
        refuse("cannot start the workbook");
    }
    // The workbook is closed (and freed) on every path; a fault found while
    // filling it is thrown once it is.
    std::exception_ptr failure;
    try {
        // A name that the library would reject is replaced by its default one, by passing null,
        // instead of failing the whole copy.
        const bool valid_name = !cells.name.empty() && workbook_validate_sheet_name(book, cells.name.c_str()) == 0;
        lxw_worksheet *sheet = workbook_add_worksheet(book, valid_name ? cells.name.c_str() : nullptr);
        if (sheet == nullptr) {
            refuse("cannot add the sheet");
        }
        formats known(book);
        const auto column = static_cast<lxw_col_t>(width);
        const std::size_t header_line = values.header ? values.header->line : 0;
        for (const workbook_row &r : cells.rows) {
            if (r.line == 0 || r.line > LXW_ROW_MAX) {
                continue;
            }
            const auto row = static_cast<lxw_row_t>(r.line - 1);
            for (std::size_t k = 0; k < r.cells.size(); ++k) {
                write_cell(sheet, row, static_cast<lxw_col_t>(k), r.cells[k], xlsx_formulas, known);
            }
        }
        if (header_line > 0) {
            check(worksheet_write_string(sheet, static_cast<lxw_row_t>(header_line - 1), column, name.c_str(), nullptr),
                  "the column's name");
        }
        for (const auto &[line, flag] : flags) {
            if (!flag.empty()) {
                check(worksheet_write_string(sheet, static_cast<lxw_row_t>(line - 1), column, flag.c_str(), nullptr),
                      "a flag");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Writes the file and frees the book with its sheet and formats, so none of them may be used
    // from here on. An earlier failure is reported ahead of one from closing.
    const lxw_error closed = workbook_close(book);
    if (failure) {
        std::rethrow_exception(failure);
    }
    check(closed, "the workbook");
    return file.content();
}

} // namespace zeroset::cli
