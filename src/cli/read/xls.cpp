#include "xls.h"

#include "cell_number.h"

#include <freexl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace zeroset::cli {

namespace {

[[noreturn]] void refuse(std::string_view name, const std::string &why)
{
    throw input_error(std::string(name) + ": " + why);
}

// libfreexl reads a file by its path: the bytes go to a temporary file,
// removed as soon as the library has opened it.
class xls_file {
  public:
    xls_file(std::string_view data, std::string_view name) : name_(name)
    {
        std::string path = (std::filesystem::temp_directory_path() / "zeroset-xls-XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
            refuse(name, std::string("cannot make a temporary copy to read: ") + std::strerror(errno));
        }
        std::size_t written = 0;
        while (written < data.size()) {
            const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                refuse(name, "cannot make a temporary copy to read: " + why);
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        const int opened = freexl_open(path.c_str(), &handle_);
        ::unlink(path.c_str());
        if (opened != FREEXL_OK) {
            // The library has let go of what it opened.
            handle_ = nullptr;
            refuse(name, opened == FREEXL_INSUFFICIENT_MEMORY
                             ? "not enough memory to read the workbook"
                             : "an OLE2 compound file that holds no .xls workbook this reads (libfreexl error " +
                                   std::to_string(opened) + "): save it as .xlsx");
        }
    }
    xls_file(const xls_file &) = delete;
    xls_file &operator=(const xls_file &) = delete;
    xls_file(xls_file &&) = delete;
    xls_file &operator=(xls_file &&) = delete;
    ~xls_file()
    {
        if (handle_ != nullptr) {
            freexl_close(handle_);
        }
    }

    [[nodiscard]] const void *handle() const { return handle_; }
    [[noreturn]] void fail(const std::string &why) const { refuse(name_, why); }
    void check(int status, const char *what) const
    {
        if (status != FREEXL_OK) {
            fail(std::string("a damaged workbook: ") + what + " (libfreexl error " + std::to_string(status) + ")");
        }
    }

  private:
    std::string_view name_;
    const void *handle_ = nullptr;
};

workbook_cell read_cell(const FreeXL_CellValue &value)
{
    workbook_cell cell;
    switch (value.type) {
    case FREEXL_CELL_INT:
        cell.kind = cell_kind::number;
        cell.stored = std::to_string(value.value.int_value);
        cell.text = cell.stored;
        break;
    case FREEXL_CELL_DOUBLE: {
        // A double to the 15 significant digits a spreadsheet shows; the
        // format's decimals are not at hand here.
        std::array<char, 64> text{};
        const int length = std::snprintf(text.data(), text.size(), "%.15g", value.value.double_value);
        const std::optional<std::string> number =
            plain_decimal(std::string_view(text.data(), static_cast<std::size_t>(std::max(length, 0))));
        if (number) {
            cell.kind = cell_kind::number;
            cell.stored = round_significant(*number, spreadsheet_digits);
            cell.text = cell.stored;
        } else {
            cell.text = text.data(); // infinite or not a number: no amount
        }
        break;
    }
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        cell.text = value.value.text_value == nullptr ? "" : value.value.text_value;
        break;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: {
        cell.kind = cell_kind::date;
        std::string text = value.value.text_value == nullptr ? "" : value.value.text_value;
        if (text.ends_with(" 00:00:00")) {
            text.resize(text.size() - 9);
        }
        cell.text = std::move(text);
        break;
    }
    default:
        break;
    }
    return cell;
}

} // namespace

sheet_cells read_xls_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted)
{
    const xls_file book(data, name);
    unsigned int password = 0;
    book.check(freexl_get_info(book.handle(), FREEXL_BIFF_PASSWORD, &password), "its header");
    if (password == FREEXL_BIFF_OBFUSCATED) {
        book.fail("a password-protected workbook: save it without a password");
    }
    unsigned int count = 0;
    book.check(freexl_get_info(book.handle(), FREEXL_BIFF_SHEET_COUNT, &count), "its sheets");
    sheet_cells out;
    std::optional<unsigned short> chosen;
    std::string names;
    for (unsigned int k = 0; k < count && k <= 0xFFFFU; ++k) {
        const char *sheet_name = nullptr;
        book.check(freexl_get_worksheet_name(book.handle(), static_cast<unsigned short>(k), &sheet_name),
                   "a sheet's name");
        const std::string n = sheet_name == nullptr ? "" : sheet_name;
        names += (names.empty() ? "" : ", ") + quote_value(n);
        if (!chosen && (!wanted || *wanted == n)) {
            chosen = static_cast<unsigned short>(k);
            out.name = n;
        }
    }
    if (!chosen) {
        book.fail(wanted ? "--sheet: no sheet named " + quote_value(*wanted) + " in the workbook (" + names + ")"
                         : "the workbook has no sheet");
    }
    book.check(freexl_select_active_worksheet(book.handle(), *chosen), "its sheet");
    unsigned int rows = 0;
    unsigned short columns = 0;
    book.check(freexl_worksheet_dimensions(book.handle(), &rows, &columns), "its sheet's size");
    for (unsigned int r = 0; r < rows; ++r) {
        workbook_row row;
        row.line = std::size_t{r} + 1;
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            book.check(freexl_get_cell_value(book.handle(), r, c, &value), "a cell");
            row.cells.push_back(read_cell(value));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

} // namespace zeroset::cli
