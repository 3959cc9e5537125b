/*
 * Reads amounts from text into rows that keep their line, column and original text, either one
 * value per line (read_plain) or from a column of a CSV table (read_csv). Both drop a leading byte
 * order mark but still count its bytes in first-line columns, and both stop at the first fault
 * through reject_at. The CSV side drives libcsv, whose callbacks collect fields and hand each
 * finished row to take_row: the first row becomes the header and picks the columns, and later ones
 * become values.
 */
#include "input.h"

#include "amount.h"

#include <csv.h>

#include <algorithm>
#include <new>

namespace zeroset::cli {

// Line and column count from 1, and the message reads like a compiler's: "a.txt:3:5: ...". Columns
// are counted in bytes, so a character of several bytes moves the ones after it by more than one.
void reject_at(std::string_view name, std::size_t line, std::size_t column, const std::string &what)
{
    throw input_error(std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what);
}

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Spreadsheet exports often start with a UTF-8 byte order mark.
std::string_view skip_byte_order_mark(std::string_view data)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (data.substr(0, mark.size()) == mark) {
        data.remove_prefix(mark.size());
    }
    return data;
}

} // namespace

// Blank lines and lines starting with # give no row but still count as lines. Input with nothing
// else gives an empty list, not an error, unlike read_csv, which insists on a header.
std::vector<row> read_plain(std::string_view data, std::string_view name, int decimals)
{
    std::vector<row> rows;
    const std::size_t skipped = data.size();
    data = skip_byte_order_mark(data);
    const std::size_t mark = skipped - data.size();
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < data.size()) {
        ++line_number;
        std::size_t end = data.find('\n', start);
        // A last line without a newline still counts. Its start then moves past the end of the
        // data, which ends the loop.
        if (end == std::string_view::npos) {
            end = data.size();
        }
        std::string_view line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = end + 1;
        // Columns count from the start of the line as it was in the file.
        const std::size_t shift = line_number == 1 ? mark : 0;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        std::size_t last = first;
        // A # ends the value even without a space before it, so "12#paid" reads as 12.
        while (last < line.size() && !is_blank(line[last]) && line[last] != '#') {
            ++last;
        }
        const std::string_view text = line.substr(first, last - first);
        row r;
        r.line = line_number;
        r.column = first + 1 + shift;
        r.text = std::string(text);
        // The value first: a fault in it comes before any text after it.
        try {
            r.value = parse_amount(text, decimals);
        } catch (const amount_error &e) {
            // The offset counts from the start of the value. On a first line with a mark and two
            // leading spaces, offset 1 gives 2 + 1 + 1 + 3 = column 7.
            reject_at(name, line_number, first + e.offset() + 1 + shift, e.what());
        }
        const std::size_t rest = line.find_first_not_of(" \t", last);
        if (rest != std::string_view::npos && line[rest] != '#') {
            // "5 # five" passes, while "5 6" is refused at column 3, where the second value
            // starts.
            reject_at(name, line_number, rest + 1 + shift, "one value per line: unexpected text after the value");
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

struct position {
    std::size_t line = 1;
    std::size_t column = 1;
};

// libcsv reports fields and rows without their place in the input, so the
// reader feeds it one byte at a time and notes where each field begins.
class csv_reader {
  public:
    csv_reader(std::string_view name, const csv_columns &columns, int decimals)
        : name_(name), columns_(columns), decimals_(decimals)
    {
        // The strict flags make libcsv report stray quotes, and a quote still open at the end, as
        // errors where it would otherwise accept them. The reader keeps a view of the name and a
        // reference to the columns, so both must outlive it.
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
            throw std::bad_alloc();
        }
    }
    // The parser owns a buffer that the destructor frees, so a copy would free it twice.
    csv_reader(const csv_reader &) = delete;
    csv_reader &operator=(const csv_reader &) = delete;
    csv_reader(csv_reader &&) = delete;
    csv_reader &operator=(csv_reader &&) = delete;
    ~csv_reader() { csv_free(&parser_); }

    // Works once per reader, since the collected rows are moved out at the end.
    std::vector<row> read(std::string_view data, std::size_t mark)
    {
        here_.column += mark;
        for (const char c : data) {
            // A field's start is noted at the first byte after the previous field or row ended.
            // Line breaks between rows are passed over, so the \n of a \r\n pair or an empty line
            // does not become the start of the next row. Within a row they do count: in "a," the
            // empty second field starts at the line break.
            if (field_pending_ && !(row_pending_ && (c == '\r' || c == '\n'))) {
                field_start_ = here_;
                if (row_pending_) {
                    row_line_ = here_.line;
                }
                field_pending_ = false;
                row_pending_ = false;
            }
            if (csv_parse(&parser_, &c, 1, on_field, on_row, this) != 1) {
                fail_parse(false);
            }
            // Exceptions must not pass through the C library, so the callbacks store them and they
            // are thrown again here, before the position moves on.
            rethrow();
            if (c == '\n') {
                ++here_.line;
                here_.column = 1;
            } else {
                ++here_.column;
            }
        }
        // Hands over a last row that has no line break, which can fail in take_row like any other.
        if (csv_fini(&parser_, on_field, on_row, this) != 0) {
            fail_parse(true);
        }
        rethrow();
        if (!header_seen_) {
            reject_at(name_, here_.line, here_.column,
                      "no header row: a CSV input starts with the names of its columns");
        }
        return std::move(rows_);
    }

  private:
    static void on_field(void *text, std::size_t size, void *self)
    {
        auto *reader = static_cast<csv_reader *>(self);
        // After a failure the later callbacks do nothing, so the first error is the one reported.
        if (reader->failure_) {
            return;
        }
        try {
            const std::string_view field =
                text == nullptr ? std::string_view() : std::string_view(static_cast<const char *>(text), size);
            reader->fields_.emplace_back(field);
            reader->starts_.push_back(reader->field_start_);
            reader->field_pending_ = true;
        } catch (...) {
            reader->failure_ = std::current_exception();
        }
    }

    static void on_row(int /*terminator*/, void *self)
    {
        auto *reader = static_cast<csv_reader *>(self);
        if (reader->failure_) {
            return;
        }
        try {
            reader->take_row();
        } catch (...) {
            reader->failure_ = std::current_exception();
        }
        reader->fields_.clear();
        reader->starts_.clear();
        // Both flags are set again so that the next byte that is not a line break marks the start
        // of a new row and its first field.
        reader->field_pending_ = true;
        reader->row_pending_ = true;
    }

    void rethrow()
    {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    [[noreturn]] void fail_parse(bool at_end)
    {
        if (csv_error(&parser_) == CSV_ENOMEM) {
            throw std::bad_alloc();
        }
        if (csv_error(&parser_) == CSV_ETOOBIG) {
            reject_at(name_, here_.line, here_.column, "a field too large to read");
        }
        if (at_end) {
            // By now the position is the end of the input, so the error points to where the open
            // field began.
            reject_at(name_, field_start_.line, field_start_.column, "a quoted field that is never closed");
        }
        reject_at(name_, here_.line, here_.column,
                  "malformed CSV: a quote inside an unquoted field, or text after a closing quote");
    }

    // The field of `wanted` (name or 1-based number) in the header.
    std::size_t resolve(const std::string &wanted, const char *option) const
    {
        const bool number =
            !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Digits alone are taken as a number, even if a column has that name: "2024" with three
        // columns is refused as out of range.
        if (number) {
            std::size_t k = 0;
            for (const char c : wanted) {
                // Capped at one past the last column, so a long number cannot overflow. With 3
                // columns, "99" goes to 4, then 49 is cut to 4, and is refused.
                k = std::min<std::size_t>(k * 10 + static_cast<std::size_t>(c - '0'), header_.size() + 1);
            }
            if (k == 0 || k > header_.size()) {
                reject_at(name_, header_line_, 1,
                          std::string(option) + " " + wanted + ": the header has " +
                              count_of(header_.size(), "column") + ", numbered from 1");
            }
            return k - 1;
        }
        const auto found = std::find(header_.begin(), header_.end(), wanted);
        if (found == header_.end()) {
            reject_at(name_, header_line_, 1,
                      std::string(option) + ": no column named \"" + wanted + "\" in the header (" + header_list() +
                          ")");
        }
        if (std::find(std::next(found), header_.end(), wanted) != header_.end()) {
            reject_at(name_, header_line_, 1,
                      std::string(option) + ": the header names \"" + wanted +
                          "\" twice; give the column by its number");
        }
        return static_cast<std::size_t>(found - header_.begin());
    }

    // "1 column", "3 columns".
    static std::string count_of(std::size_t n, const char *thing)
    {
        return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
    }

    [[nodiscard]] std::string header_list() const
    {
        std::string list;
        for (const auto &h : header_) {
            list += (list.empty() ? "\"" : ", \"") + h + "\"";
        }
        return list;
    }

    // Uses the fields gathered since the last row. The header row sets the value and label
    // positions that later rows rely on, so it adds nothing to the result.
    void take_row()
    {
        if (!header_seen_) {
            header_seen_ = true;
            header_ = fields_;
            header_line_ = row_line_;
            if (columns_.value.empty()) {
                if (header_.size() != 1) {
                    reject_at(name_, header_line_, 1,
                              "--column is needed: the header has " + count_of(header_.size(), "column") + " (" +
                                  header_list() + ")");
                }
                value_field_ = 0;
            } else {
                value_field_ = resolve(columns_.value, "--column");
            }
            if (columns_.label) {
                label_field_ = resolve(*columns_.label, "--label");
            }
            return;
        }
        // With the value in field 1 and the label in field 3, counted from 0, a row needs 4
        // fields. Rows longer than that are accepted and their further fields ignored.
        const std::size_t needed = std::max(value_field_, label_field_.value_or(0)) + 1;
        if (fields_.size() < needed) {
            reject_at(name_, row_line_, starts_.empty() ? 1 : starts_.back().column,
                      "this row has " + count_of(fields_.size(), "field") + "; column " + std::to_string(needed) +
                          " (\"" + header_[needed - 1] + "\") is missing");
        }
        row r;
        r.line = row_line_;
        r.column = starts_[value_field_].column;
        r.text = fields_[value_field_];
        if (label_field_) {
            r.label = fields_[*label_field_];
        }
        try {
            r.value = parse_amount(r.text, decimals_);
        } catch (const amount_error &e) {
            // The field's own line is used, not the row's, as a quoted field before it may span
            // several lines.
            const position at = starts_[value_field_];
            reject_at(name_, at.line, at.column, "column \"" + header_[value_field_] + "\": " + e.what());
        }
        rows_.push_back(std::move(r));
    }

    std::string_view name_;
    const csv_columns &columns_;
    int decimals_;
    csv_parser parser_{};
    position here_;
    position field_start_;
    std::size_t row_line_ = 1;
    // Both start as true, so the first byte of the input begins the first row and field.
    bool field_pending_ = true;
    bool row_pending_ = true;
    std::vector<std::string> fields_;
    std::vector<position> starts_;
    bool header_seen_ = false;
    std::vector<std::string> header_;
    std::size_t header_line_ = 1;
    std::size_t value_field_ = 0;
    std::optional<std::size_t> label_field_;
    std::vector<row> rows_;
    std::exception_ptr failure_;
};

} // namespace

std::vector<row> read_csv(std::string_view data, std::string_view name, const csv_columns &columns, int decimals)
{
    const std::size_t size = data.size();
    data = skip_byte_order_mark(data);
    csv_reader reader(name, columns, decimals);
    // The difference in size is the length of the mark, 3 or 0, and shifts the columns of the
    // first line.
    return reader.read(data, size - data.size());
}

} // namespace zeroset::cli
