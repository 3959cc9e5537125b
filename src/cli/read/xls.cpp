#include "xls.h"

#include "cell_number.h"
#include "xls_formats.h"

#include <freexl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

namespace zeroset::cli {

namespace {

[[noreturn]] void refuse(std::string_view name, const std::string &why)
{
    throw input_error(std::string(name) + ": " + why);
}

// libfreexl reads a file by its path: the bytes go to a temporary file,
// removed when done (by the process that made it, whatever became of the
// one that read it).
class scratch_copy {
  public:
    scratch_copy(std::string_view data, std::string_view name)
        : path_((std::filesystem::temp_directory_path() / "zeroset-xls-XXXXXX").string())
    {
        const int fd = ::mkstemp(path_.data());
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
                ::unlink(path_.c_str());
                refuse(name, "cannot make a temporary copy to read: " + why);
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    scratch_copy(const scratch_copy &) = delete;
    scratch_copy &operator=(const scratch_copy &) = delete;
    scratch_copy(scratch_copy &&) = delete;
    scratch_copy &operator=(scratch_copy &&) = delete;
    ~scratch_copy() { ::unlink(path_.c_str()); }

    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string path_;
};

class xls_file {
  public:
    xls_file(const std::string &path, std::string_view name) : name_(name)
    {
        const int opened = freexl_open(path.c_str(), &handle_);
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

// A number as its cell's format shows it, when the format fixes the decimals.
void show_as_formatted(workbook_cell &cell,
                       const std::map<std::pair<std::uint32_t, std::uint32_t>, xls_format> &formats, std::uint32_t row,
                       std::uint32_t column)
{
    const auto found = formats.find({row, column});
    if (cell.kind != cell_kind::number || found == formats.end()) {
        return;
    }
    const xls_format &f = found->second;
    const number_format shows = f.code.empty() ? builtin_format(f.id) : format_of_code(f.code);
    if (shows.decimals) {
        cell.text = round_decimals(cell.stored, *shows.decimals);
    }
    cell.format = f.code.empty() ? builtin_format_code(f.id) : f.code;
}

sheet_cells read_in_this_process(std::string_view data, const std::string &path, std::string_view name,
                                 const std::optional<std::string> &wanted)
{
    const xls_file book(path, name);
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
    const auto formats = xls_cell_formats(data, out.name);
    for (unsigned int r = 0; r < rows; ++r) {
        workbook_row row;
        row.line = std::size_t{r} + 1;
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            book.check(freexl_get_cell_value(book.handle(), r, c, &value), "a cell");
            row.cells.push_back(read_cell(value));
            show_as_formatted(row.cells.back(), formats, r, c);
        }
        // Only the cells up to a row's last that holds something are kept.
        while (!row.cells.empty() && row.cells.back().text.empty()) {
            row.cells.pop_back();
        }
        if (!row.cells.empty()) {
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

// What the reading process sends back: 'K' and the cells, or 'E' and the
// message of its input_error, each text as its length and its bytes.
void put(std::string &out, std::string_view text)
{
    const std::uint64_t size = text.size();
    out.append(reinterpret_cast<const char *>(&size), sizeof size);
    out.append(text);
}

void put_number(std::string &out, std::uint64_t n)
{
    out.append(reinterpret_cast<const char *>(&n), sizeof n);
}

std::string encode(const sheet_cells &s)
{
    std::string out = "K";
    put(out, s.name);
    put_number(out, s.rows.size());
    for (const workbook_row &r : s.rows) {
        put_number(out, r.line);
        put_number(out, r.cells.size());
        for (const workbook_cell &c : r.cells) {
            put_number(out, static_cast<std::uint64_t>(c.kind));
            put(out, c.text);
            put(out, c.stored);
            put(out, c.format);
        }
    }
    return out;
}

class decoder {
  public:
    decoder(std::string_view bytes, std::string_view name) : bytes_(bytes), name_(name) {}

    std::uint64_t number()
    {
        std::uint64_t n = 0;
        if (bytes_.size() < sizeof n) {
            damaged();
        }
        std::memcpy(&n, bytes_.data(), sizeof n);
        bytes_.remove_prefix(sizeof n);
        return n;
    }

    std::string text()
    {
        const std::uint64_t size = number();
        if (size > bytes_.size()) {
            damaged();
        }
        std::string t(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return t;
    }

    sheet_cells cells()
    {
        sheet_cells s;
        s.name = text();
        const std::uint64_t rows = number();
        for (std::uint64_t r = 0; r < rows; ++r) {
            workbook_row row;
            row.line = number();
            const std::uint64_t count = number();
            for (std::uint64_t c = 0; c < count; ++c) {
                workbook_cell cell;
                const std::uint64_t kind = number();
                if (kind > static_cast<std::uint64_t>(cell_kind::date)) {
                    damaged();
                }
                cell.kind = static_cast<cell_kind>(kind);
                cell.text = text();
                cell.stored = text();
                cell.format = text();
                row.cells.push_back(std::move(cell));
            }
            s.rows.push_back(std::move(row));
        }
        return s;
    }

    [[noreturn]] void damaged() const
    {
        refuse(name_, "a damaged .xls workbook: libfreexl could not read it: save it as .xlsx");
    }

  private:
    std::string_view bytes_;
    std::string_view name_;
};

} // namespace

// libfreexl is not proof against every damaged file, so it reads in a
// process of its own: what a fault there spoils dies with that process.
sheet_cells read_xls_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted)
{
    const scratch_copy copy(data, name);
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        refuse(name, std::string("cannot start reading the workbook: ") + std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const std::string why = std::strerror(errno);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        refuse(name, "cannot start reading the workbook: " + why);
    }
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string out;
        try {
            out = encode(read_in_this_process(data, copy.path(), name, wanted));
        } catch (const input_error &e) {
            out = std::string("E") + e.what();
        } catch (...) {
            out = "M";
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(pipe_ends[1], out.data() + at, out.size() - at);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::_exit(1);
            }
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string reply;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(pipe_ends[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        reply.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const decoder reading(reply.empty() ? std::string_view() : std::string_view(reply).substr(1), name);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty()) {
        reading.damaged();
    }
    if (reply.front() == 'E') {
        throw input_error(reply.substr(1));
    }
    if (reply.front() == 'M') {
        throw std::bad_alloc();
    }
    decoder cells(std::string_view(reply).substr(1), name);
    return cells.cells();
}

} // namespace zeroset::cli
