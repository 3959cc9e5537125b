/*
 * Turns a plain list of numbers or a CSV text into rows that carry a value's text with its line,
 * column and byte range, so that a later message or a copy can point back into the input. Plain
 * text goes straight to rows. CSV text goes through the choice of a delimiter, a byte-by-byte
 * parse into records, the choice of columns, and then a step that moves the records' fields into
 * rows. In both cases the amounts stay text until read_values settles one style for the whole
 * column and fills in the numbers. Bad input ends in an exception, most often by way of reject_at,
 * and no partial result is returned.
 */
#include "input.h"

#include "header.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <new>

namespace zeroset::cli {

// The prefix "name:line:column: " is read back by rethrow_read_as, which counts the column again
// in characters, so its form must not change here alone.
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
std::size_t byte_order_mark(std::string_view data)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return data.starts_with(mark) ? mark.size() : 0;
}

// "1 column", "3 columns".
std::string count_of(std::size_t n, const char *thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

} // namespace

namespace {

// The lines of plain text, each split into its blank-separated numbers:
// the first line of values says how many a line holds, and every other
// line must hold as many. With `several` false a line holds one, as the
// plain list always had it.
std::vector<std::vector<row>> plain_numbers(std::string_view data, std::string_view name, bool several)
{
    // One list per column of numbers. A line adds one row to each of them, so they stay equally
    // long and row k of each comes from the same line.
    std::vector<std::vector<row>> components;
    const std::size_t mark = byte_order_mark(data);
    std::size_t line_number = 0;
    std::size_t first_line = 0; // the line that set the count
    std::size_t start = mark;
    std::vector<std::pair<std::size_t, std::string_view>> numbers; // where each starts in the line, and its text
    while (start < data.size()) {
        ++line_number;
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) {
            end = data.size();
        }
        std::string_view line = data.substr(start, end - start);
        // With CRLF line ends the '\r' would otherwise become part of the last number, and of the
        // row's byte range.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Kept before `start` moves on to the next line, since the rows' byte ranges are taken
        // from it below.
        const std::size_t line_start = start;
        start = end + 1;
        // Columns count from the start of the line as it was in the file.
        const std::size_t shift = line_number == 1 ? mark : 0;
        numbers.clear();
        // A '#' begins a comment wherever it stands, even right after a number: "12#x" gives "12",
        // and the next search then stops at the '#'.
        for (std::size_t at = line.find_first_not_of(" \t"); at != std::string_view::npos && line[at] != '#';
             at = line.find_first_not_of(" \t", at)) {
            std::size_t last = at;
            while (last < line.size() && !is_blank(line[last]) && line[last] != '#') {
                ++last;
            }
            numbers.emplace_back(at, line.substr(at, last - at));
            at = last;
        }
        // Blank and comment lines give no row but have been counted, so later line numbers still
        // match the file.
        if (numbers.empty()) {
            continue;
        }
        // The first line with values sets the count. In the one-value form it is 1 whatever that
        // line holds, so a second number is refused on the first line as well.
        if (components.empty()) {
            components.resize(several ? numbers.size() : 1);
            first_line = line_number;
        }
        if (numbers.size() != components.size()) {
            const auto [first, text] = numbers.front();
            // There is at least one number here and the count is not 1, so numbers[1] exists.
            if (components.size() == 1) {
                // A fault in the value comes before any text after it.
                try {
                    check_amount_form(text);
                } catch (const amount_error &e) {
                    reject_at(name, line_number, first + e.offset() + 1 + shift, e.what());
                }
                reject_at(name, line_number, numbers[1].first + 1 + shift,
                          "one value per line: unexpected text after the value");
            }
            // Points at the first number too many, or just past the end of a line with too few.
            // After a first line "1 2", the line "3 4 5" is refused at column 5 and the line "3"
            // at column 2.
            const std::size_t at = numbers.size() > components.size() ? numbers[components.size()].first : line.size();
            reject_at(name, line_number, at + 1 + shift,
                      count_of(numbers.size(), "number") + " on this line; line " + std::to_string(first_line) +
                          " has " + std::to_string(components.size()) + ", and every line as many");
        }
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            row r;
            r.line = line_number;
            // For "12" right after a byte order mark this is 0 + 1 + 3 = 4.
            r.column = numbers[k].first + 1 + shift;
            r.text = std::string(numbers[k].second);
            // The range is the whole line, comment included and line end left out; the rows made
            // from one line share it.
            r.begin = line_start;
            r.end = line_start + line.size();
            components[k].push_back(std::move(r));
        }
    }
    // Input without values still gives one empty list, which read_plain_rows relies on when it
    // takes front().
    if (components.empty()) {
        components.emplace_back();
    }
    return components;
}

} // namespace

std::vector<row> read_plain_rows(std::string_view data, std::string_view name)
{
    return std::move(plain_numbers(data, name, false).front());
}

std::vector<std::vector<row>> read_plain_components(std::string_view data, std::string_view name)
{
    return plain_numbers(data, name, true);
}

namespace {

// Whether the fields of `line`, split at `delimiter` outside quotes, could
// name columns: none is an amount or starts with a digit, and there is a
// letter (what is left of amounts split at their decimal comma, "(240" and
// "00 EUR)", is not that).
bool names_fields(std::string_view line, char delimiter)
{
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // Bytes from 0x80 up count as letters, so a header written wholly in a non-Latin script in
    // UTF-8 passes.
    if (std::none_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x80 || std::isalpha(byte) != 0;
        })) {
        return false;
    }
    bool quoted = false;
    std::size_t start = 0;
    // k runs one past the last byte so that the last field, which no delimiter follows, is checked
    // too, even when a quote is still open.
    for (std::size_t k = 0; k <= line.size(); ++k) {
        // A doubled quote inside a quoted field flips the state twice and so leaves it as it was.
        if (k < line.size() && line[k] == '"') {
            quoted = !quoted;
        } else if (k == line.size() || (!quoted && line[k] == delimiter)) {
            std::string_view field = line.substr(start, k - start);
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
                field = field.substr(1, field.size() - 2);
            }
            const std::size_t first = field.find_first_not_of(" \t");
            // What follows a decimal comma or a thousands separator starts
            // with a digit: a name seldom does.
            if (looks_like_amount(field) ||
                (first != std::string_view::npos && std::isdigit(static_cast<unsigned char>(field[first])) != 0)) {
                return false;
            }
            start = k + 1;
        }
    }
    return true;
}

} // namespace

// Tries four rules in turn on the first 20 lines that are not blank: the candidate the first line
// holds most among those steady in all lines, then the one it holds most at all, then a header
// below title lines, then a candidate that no line holds. A comma is the last resort.
char detect_delimiter(std::string_view data)
{
    constexpr std::array<char, 3> candidates = {',', ';', '\t'};
    constexpr std::size_t lines_read = 20;
    // Each line's count of each candidate outside quotes, and its bytes;
    // blank lines left out.
    struct line_counts {
        std::array<std::size_t, 3> count{};
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<line_counts> lines;
    line_counts line;
    bool quoted = false;
    bool any = false;
    line.begin = byte_order_mark(data);
    // Quotes are followed across line ends, so a newline inside a quoted field does not end the
    // line, and delimiters inside quotes are not counted.
    for (std::size_t k = line.begin; k < data.size() && lines.size() < lines_read; ++k) {
        const char c = data[k];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '\n') {
            if (any) {
                line.end = k;
                lines.push_back(line);
            }
            line = {};
            line.begin = k + 1;
            any = false;
            continue;
        } else if (!quoted) {
            for (std::size_t d = 0; d < candidates.size(); ++d) {
                line.count.at(d) += c == candidates.at(d) ? 1 : 0;
            }
        }
        // A line of nothing but '\r' is a blank line with a CRLF end, so it does not count among
        // the 20.
        any = any || (c != '\r');
    }
    // The last line may have no newline after it, and text that ends inside an open quote is taken
    // as one line up to its end.
    if (any && lines.size() < lines_read) {
        line.end = data.size();
        lines.push_back(line);
    }
    if (lines.empty()) {
        return ',';
    }
    // Whether every line from `first` on holds candidate `d` as often.
    const auto steady = [&](std::size_t d, std::size_t first) {
        return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end(),
                           [&](const auto &l) { return l.count.at(d) == lines[first].count.at(d); });
    };
    // The strict comparison leaves a tie to the earlier candidate: comma, then semicolon, then
    // tab. Asking for steadiness first matters for a first line "a,b,c;d" above "1;2": the comma
    // leads there 2 to 1, but only the semicolon is held once by both lines.
    const auto most_held = [&](bool need_steady) {
        std::optional<std::size_t> best;
        for (std::size_t d = 0; d < candidates.size(); ++d) {
            const std::size_t n = lines[0].count.at(d);
            if (n > 0 && (!need_steady || steady(d, 0)) && (!best || n > lines[0].count.at(*best))) {
                best = d;
            }
        }
        return best;
    };
    if (const auto best = most_held(true)) {
        return candidates.at(*best);
    }
    if (const auto best = most_held(false)) {
        return candidates.at(*best);
    }
    // The first line holds none: one column, or title lines above the table
    // (a report's name, its date). Its header is then the first line that
    // holds one of them more often than the lines above it, as often as every
    // line after it, and whose fields are names.
    std::optional<std::size_t> titled;
    // Starts past the last line, so the first match always has k < header and `titled` is set
    // before it is dereferenced. A later candidate wins only with an earlier header, or with a
    // higher count on the same line.
    std::size_t header = lines.size();
    for (std::size_t d = 0; d < candidates.size(); ++d) {
        for (std::size_t k = 1; k < lines.size() && k <= header; ++k) {
            const std::size_t n = lines[k].count.at(d);
            const std::string_view text = data.substr(lines[k].begin, lines[k].end - lines[k].begin);
            const bool above_fewer = std::all_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(k),
                                                 [&](const auto &l) { return l.count.at(d) < n; });
            if (!above_fewer || !steady(d, k) || !names_fields(text, candidates.at(d))) {
                continue;
            }
            if (k < header || n > lines[header].count.at(*titled)) {
                titled = d;
                header = k;
            }
            break;
        }
    }
    if (titled) {
        return candidates.at(*titled);
    }
    // One column: a delimiter that no line holds keeps every line one field.
    for (std::size_t d = 0; d < candidates.size(); ++d) {
        // For "amount", "1,50", "2,75" the comma is held by two lines, so the semicolon is
        // returned and "1,50" stays one field.
        if (std::all_of(lines.begin(), lines.end(), [&](const auto &l) { return l.count.at(d) == 0; })) {
            return candidates.at(d);
        }
    }
    return ',';
}

namespace {

// libcsv reports fields and rows without their place in the input, so the
// reader feeds it one byte at a time and notes where each field begins.
class csv_reader {
  public:
    csv_reader(std::string_view name, char delimiter) : name_(name)
    {
        // CSV_STRICT makes a misplaced quote an error and CSV_STRICT_FINI a quote still open at
        // the end; without them libcsv lets both pass and the last two messages of fail_parse
        // would not arise.
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
            throw std::bad_alloc();
        }
        csv_set_delim(&parser_, static_cast<unsigned char>(delimiter));
    }
    // The parser owns a buffer that csv_free releases, so a copy would release it twice.
    csv_reader(const csv_reader &) = delete;
    csv_reader &operator=(const csv_reader &) = delete;
    csv_reader(csv_reader &&) = delete;
    csv_reader &operator=(csv_reader &&) = delete;
    ~csv_reader() { csv_free(&parser_); }

    // Meant for one call per reader: the place is not set back to the start, and the records are
    // moved out.
    std::vector<record> read(std::string_view data, std::size_t mark)
    {
        here_.column += mark;
        for (at_ = mark; at_ < data.size(); ++at_) {
            const char c = data[at_];
            // Must come before the byte is parsed, because on_field takes field_start_ from here.
            // For "a,,b" the fields are placed at columns 1, 3 and 4, the empty one at the comma
            // that ends it. Line ends between rows are passed over, so neither blank lines nor the
            // '\n' of a CRLF start a row.
            if (field_pending_ && !(row_pending_ && (c == '\r' || c == '\n'))) {
                field_start_ = here_;
                if (row_pending_) {
                    row_line_ = here_.line;
                    row_begin_ = at_;
                }
                field_pending_ = false;
                row_pending_ = false;
            }
            if (csv_parse(&parser_, &c, 1, on_field, on_row, this) != 1) {
                fail_parse(false);
            }
            // Checked after each byte, so that reading stops at the first failure a callback has
            // stored.
            rethrow();
            // Newlines inside quoted fields count as well, so rows after a field of several lines
            // keep their true line numbers.
            if (c == '\n') {
                ++here_.line;
                here_.column = 1;
            } else {
                ++here_.column;
            }
        }
        // Hands over a last row that no newline ends. at_ is then the size of the input, which
        // on_row takes as the row's end.
        if (csv_fini(&parser_, on_field, on_row, this) != 0) {
            fail_parse(true);
        }
        rethrow();
        return std::move(records_);
    }

    [[nodiscard]] field_place end() const { return here_; }

  private:
    // Called from C code, which an exception must not pass through, so one is stored in failure_
    // and thrown again by rethrow once libcsv has returned.
    static void on_field(void *text, std::size_t size, void *self)
    {
        auto *reader = static_cast<csv_reader *>(self);
        if (reader->failure_) {
            return;
        }
        try {
            const std::string_view field =
                text == nullptr ? std::string_view() : std::string_view(static_cast<const char *>(text), size);
            reader->current_.fields.emplace_back(field);
            reader->current_.places.push_back(reader->field_start_);
            reader->field_pending_ = true;
        } catch (...) {
            reader->failure_ = std::current_exception();
        }
    }

    static void on_row(int /*terminator*/, void *self)
    {
        auto *reader = static_cast<csv_reader *>(self);
        // One line end can lead to on_field and then on_row; after a failure in the first, the
        // incomplete row must not be stored.
        if (reader->failure_) {
            return;
        }
        try {
            record &r = reader->current_;
            r.line = reader->row_line_;
            r.begin = reader->row_begin_;
            // at_ is the byte that ended the row, so the range leaves the line end out.
            r.end = reader->at_;
            reader->records_.push_back(std::move(r));
        } catch (...) {
            reader->failure_ = std::current_exception();
        }
        // A moved-from record has no promised contents, so the next row starts from a new one.
        reader->current_ = record{};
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
        // Memory and size errors can arise in csv_parse and in csv_fini alike, so they are told
        // apart before at_end is looked at.
        if (csv_error(&parser_) == CSV_ENOMEM) {
            throw std::bad_alloc();
        }
        if (csv_error(&parser_) == CSV_ETOOBIG) {
            reject_at(name_, here_.line, here_.column, "a field too large to read");
        }
        // The end of the input says little about an open quote, so the message points to where the
        // field began.
        if (at_end) {
            reject_at(name_, field_start_.line, field_start_.column, "a quoted field that is never closed");
        }
        reject_at(name_, here_.line, here_.column,
                  "malformed CSV: a quote inside an unquoted field, or text after a closing quote");
    }

    std::string_view name_;
    csv_parser parser_{};
    std::size_t at_ = 0; // the byte being fed; at the end, the size of the input
    field_place here_;
    field_place field_start_;
    std::size_t row_line_ = 1;
    std::size_t row_begin_ = 0;
    // Set when the next byte fed begins a new field.
    bool field_pending_ = true;
    // Set when the next byte that is not a line end begins a new row; row_line_ and row_begin_ are
    // taken then.
    bool row_pending_ = true;
    record current_;
    std::vector<record> records_;
    // The first exception from a callback; while it is set, the callbacks do nothing.
    std::exception_ptr failure_;
};

} // namespace

// The width is the header's field count, or without a header that of the widest row. Rows are not
// compared with it here; table_rows does that. The records' kinds stay empty, which table_rows
// takes as text.
table read_csv_table(std::string_view data, std::string_view name, const table_options &options)
{
    table t;
    t.delimiter = options.delimiter.value_or(detect_delimiter(data));
    csv_reader reader(name, t.delimiter);
    t.records = reader.read(data, byte_order_mark(data));
    if (options.header) {
        if (t.records.empty()) {
            reject_at(name, reader.end().line, reader.end().column,
                      "no header row: a CSV input starts with the names of its columns");
        }
        t.header = std::move(t.records.front());
        t.records.erase(t.records.begin());
        t.width = t.header->fields.size();
    } else {
        for (const auto &r : t.records) {
            t.width = std::max(t.width, r.fields.size());
        }
    }
    return t;
}

std::string column_name(const table &t, std::size_t field)
{
    return t.header ? t.header->fields.at(field) : std::to_string(field + 1);
}

std::string column_description(const table &t, std::size_t field)
{
    return t.header ? "column " + quote_value(column_name(t, field)) : "column " + column_name(t, field);
}

namespace {

// Needs a header. With 25 names it lists 20 and ends in " and 5 more".
std::string header_list(const table &t)
{
    // A header of thousands of columns is named in part.
    constexpr std::size_t shown = 20;
    const auto &names = t.header->fields;
    std::string list;
    for (std::size_t k = 0; k < names.size() && k < shown; ++k) {
        list += (k == 0 ? "" : ", ") + quote_value(names[k]);
    }
    if (names.size() > shown) {
        list += " and " + std::to_string(names.size() - shown) + " more";
    }
    return list;
}

// The field of `wanted` (name or 1-based number).
std::size_t resolve(const table &t, std::string_view name, const std::string &wanted, const char *option)
{
    // Digits alone are always a position, even if a header name is made of digits; such a column
    // is reached by its number. An empty text is not a number and is looked up as a name.
    const bool number =
        !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::size_t header_line = t.header ? t.header->line : 1;
    if (number) {
        std::size_t k = 0;
        for (const char c : wanted) {
            // Capped at one past the width, so a long run of digits cannot overflow and still ends
            // out of range: with 5 columns, "999" goes 6, 6, 6 and is refused.
            k = std::min<std::size_t>(k * 10 + static_cast<std::size_t>(c - '0'), t.width + 1);
        }
        if (k == 0 || k > t.width) {
            reject_at(name, header_line, 1,
                      std::string(option) + " " + show_value(wanted) + ": " +
                          (t.header ? "the header has " : "the rows have ") + count_of(t.width, "column") +
                          ", numbered from 1");
        }
        return k - 1;
    }
    if (!t.header) {
        throw input_error(std::string(name) + ": " + option + " " + show_value(wanted) +
                          ": without a header row (--no-header), columns go by their 1-based number");
    }
    const auto &names = t.header->fields;
    // Names are compared byte for byte, so case and blanks matter.
    const auto found = std::find(names.begin(), names.end(), wanted);
    if (found == names.end()) {
        reject_at(name, header_line, 1,
                  std::string(option) + ": no column named " + quote_value(wanted) + " in the header (" +
                      header_list(t) + ")");
    }
    if (std::find(std::next(found), names.end(), wanted) != names.end()) {
        reject_at(name, header_line, 1,
                  std::string(option) + ": the header names " + quote_value(wanted) +
                      " twice; give the column by its number");
    }
    return static_cast<std::size_t>(found - names.begin());
}

// The columns that the --label texts name: each a comma list of names or
// numbers, unless the header has a column named by the whole text (such as
// "invoice, ref"), which then is that column.
std::vector<std::string> label_names(const table &t, const std::vector<std::string> &given)
{
    std::vector<std::string> names;
    for (const auto &text : given) {
        if (t.header && std::find(t.header->fields.begin(), t.header->fields.end(), text) != t.header->fields.end()) {
            names.push_back(text);
            continue;
        }
        // Blanks around a part are dropped but empty parts are kept: "ref, ,3" gives "ref", "" and
        // "3", and the empty one is then looked up as a name like the others.
        for (std::size_t start = 0;;) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            std::string_view part = std::string_view(text).substr(start, comma - start);
            while (!part.empty() && is_blank(part.front())) {
                part.remove_prefix(1);
            }
            while (!part.empty() && is_blank(part.back())) {
                part.remove_suffix(1);
            }
            names.emplace_back(part);
            if (comma == text.size()) {
                break;
            }
            start = comma + 1;
        }
    }
    return names;
}

} // namespace

selection select_columns(const table &t, std::string_view name, const csv_columns &columns)
{
    selection chosen;
    if (columns.value.empty()) {
        // A table of at most one column leaves nothing to choose, so --column may be left out.
        if (t.width > 1) {
            if (t.header) {
                reject_at(name, t.header->line, 1,
                          "--column is needed: the header has " + count_of(t.width, "column") + " (" + header_list(t) +
                              ")");
            }
            throw input_error(std::string(name) + ": --column is needed: the rows have " + count_of(t.width, "column"));
        }
    } else {
        chosen.value = resolve(t, name, columns.value, "--column");
    }
    for (const auto &label : label_names(t, columns.labels)) {
        const std::size_t field = resolve(t, name, label, "--label");
        // Compared after resolving, so a column given once by name and once by number is found to
        // be the same.
        if (std::find(chosen.labels.begin(), chosen.labels.end(), field) != chosen.labels.end()) {
            throw input_error(std::string(name) + ": --label names " + column_description(t, field) + " twice");
        }
        chosen.labels.push_back(field);
    }
    return chosen;
}

std::size_t select_column(const table &t, std::string_view name, const std::string &wanted, const char *option)
{
    return resolve(t, name, wanted, option);
}

// Moves the fields out of the table's records, so it can be called only once per table; the header
// is left as it was.
std::vector<row> table_rows(table &t, std::string_view name, const selection &chosen)
{
    std::vector<row> rows;
    // The 1-based number of the rightmost column in use. A row may be shorter than the header as
    // long as it reaches that far: with the value in column 2 and a label in column 4, a row of 3
    // fields is refused.
    std::size_t needed = chosen.value + 1;
    for (const std::size_t l : chosen.labels) {
        needed = std::max(needed, l + 1);
    }
    rows.reserve(t.records.size());
    for (record &r : t.records) {
        if (r.fields.size() < needed) {
            reject_at(name, r.line, r.places.empty() ? 1 : r.places.back().column,
                      "this row has " + count_of(r.fields.size(), "field") + "; column " + std::to_string(needed) +
                          (t.header ? " (" + quote_value(t.header->fields[needed - 1]) + ")" : "") + " is missing");
        }
        // Under the header "name,amount" the row "x,12,50" has 3 fields and is refused at column
        // 6, where the surplus "50" starts, rather than read as 12.
        if (t.header && r.fields.size() > t.width) {
            reject_at(name, r.line, r.places[t.width].column,
                      "this row has " + count_of(r.fields.size(), "field") + ", the header " + std::to_string(t.width) +
                          (t.text ? std::string(" (a decimal comma in an unquoted field? the delimiter is ") +
                                        (t.delimiter == '\t' ? "tab" : std::string("'") + t.delimiter + "'") + ")"
                                  : ""));
        }
        row out;
        out.line = r.line;
        out.column = r.places[chosen.value].column;
        out.text = r.fields[chosen.value];
        // The value and the labels are copied before the next step moves the fields away.
        for (const std::size_t l : chosen.labels) {
            out.labels.push_back(r.fields[l]);
        }
        out.fields = std::move(r.fields);
        out.begin = r.begin;
        out.end = r.end;
        const cell_kind kind = r.kinds.empty() ? cell_kind::text : r.kinds[chosen.value];
        if (kind == cell_kind::date) {
            reject_at(name, r.line, out.column,
                      column_description(t, chosen.value) + ": the cell is a date (" + out.text + "), not an amount");
        }
        out.stored_number = kind == cell_kind::number;
        rows.push_back(std::move(out));
    }
    return rows;
}

// Reads the column and the target together so that one style holds for both. The target goes by
// the index rows.size(), one past the last row, in messages and in errors. Row values are set only
// once everything has been read, so a failure leaves them untouched.
amount_style read_values(std::vector<row> &rows, const value_column &column, std::string_view target,
                         const amount_options &given, std::int64_t &target_units)
{
    std::vector<column_value> values;
    values.reserve(rows.size());
    for (const auto &r : rows) {
        values.push_back(column_value{r.text, r.stored_number});
    }
    const auto where = [&](std::size_t i) {
        return i < rows.size() ? "line " + std::to_string(rows[i].line) : std::string("--target");
    };
    std::vector<std::int64_t> units;
    amount_style style;
    try {
        style = read_column(values, target, given, where, units);
    } catch (const column_error &e) {
        if (e.index() == rows.size()) {
            throw target_error(std::string("--target: ") + e.what());
        }
        const row &r = rows[e.index()];
        // The offset inside the text is added only if the text stands in the input exactly as
        // held. A CSV field may have had quotes around or within it, so read_csv asks for the
        // field's start.
        reject_at(column.name, r.line, column.exact_columns ? r.column + e.offset() : r.column,
                  column.description.empty() ? e.what() : column.description + ": " + e.what());
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].value = units[i];
    }
    // read_column leaves the target's units after those of the rows.
    target_units = units.back();
    return style;
}

std::vector<row> read_plain(std::string_view data, std::string_view name, int decimals)
{
    std::vector<row> rows = read_plain_rows(data, name);
    // There is no target here; "0" fills its place and the result is dropped.
    std::int64_t target = 0;
    (void)read_values(rows, value_column{name, "", true}, "0", amount_options{std::nullopt, decimals}, target);
    return rows;
}

std::vector<row> read_csv(std::string_view data, std::string_view name, const csv_columns &columns, int decimals)
{
    table t = read_csv_table(data, name, table_options{});
    const selection chosen = select_columns(t, name, columns);
    // The column's description is still available below, since it comes from the header and not
    // from the emptied records.
    std::vector<row> rows = table_rows(t, name, chosen);
    std::int64_t target = 0;
    (void)read_values(rows, value_column{name, column_description(t, chosen.value), false}, "0",
                      amount_options{std::nullopt, decimals}, target);
    return rows;
}

} // namespace zeroset::cli
