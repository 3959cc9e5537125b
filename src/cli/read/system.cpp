/*
 * Parses the text in one pass over its lines into rows of coefficients and a list of right-hand
 * sides. A line is cut into fields; the first one that is neither blank nor a comment sets m and
 * n, and later ones are checked against these before their numbers are kept. Fields carry their
 * columns so that a refusal can point at the text that caused it. A surplus of rows is caught
 * while reading, a shortage after the last line.
 */
#include "system.h"

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeroset::cli {

namespace {

// A carriage return counts as a blank: lines are cut at the line feed alone, so with CRLF endings
// it would otherwise stick to the last field.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The text is a view into the input, so a field must not outlive that data. Columns count bytes.
struct field {
    std::size_t column = 0; // 1-based
    std::string_view text;
};

// The blank-separated fields of a line.
std::vector<field> fields_of(std::string_view line)
{
    std::vector<field> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        const std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at])) {
            ++at;
        }
        // Offsets start at 0 and columns at 1: in "3  40" the fields stand at columns 1 and 4.
        fields.push_back({begin + 1, line.substr(begin, at - begin)});
    }
    return fields;
}

// A signed integer of 64 bits, or nullopt.
std::optional<std::int64_t> integer_of(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    // Takes off one sign at most: in "+-5" the '-' left over fails the digit test, and a lone "-"
    // leaves nothing and gives nullopt.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Up to 2^63 in magnitude, the one more below zero.
    const std::uint64_t most = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1U : 0U);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit cannot pass the limit or wrap. For a
        // positive number at 922337203685477580, a next digit 7 gives the bound 922337203685477580
        // and passes; an 8 gives 922337203685477579 and is refused.
        if (value > (most - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // Negates while still unsigned, because a magnitude of 2^63 has no positive 64-bit signed
    // form; the cast then yields the lowest value.
    return negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
}

std::int64_t integer_at(std::string_view name, std::size_t line, const field &f, const char *what)
{
    const std::optional<std::int64_t> v = integer_of(f.text);
    if (!v) {
        reject_at(name, line, f.column,
                  std::string(what) + ": expected an integer of at most 64 bits, not " + quote_value(f.text));
    }
    return *v;
}

std::string counted(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

linear_system read_system(std::string_view data, std::string_view name)
{
    linear_system system;
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t size_line = 0; // the line of "m n"
    std::size_t line_number = 0;
    for (std::size_t start = 0; start < data.size();) {
        ++line_number;
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) {
            end = data.size();
        }
        const std::string_view line = data.substr(start, end - start);
        // For a last line without a line feed this passes data.size() and ends the loop; a final
        // line feed starts no further line.
        start = end + 1;
        const std::vector<field> fields = fields_of(line);
        // Comment lines stand anywhere: before the size, or after the rows
        // (a solution noted there).
        if (fields.empty() || fields.front().text.front() == '#') {
            continue;
        }
        // Line numbers start at 1, so 0 means that the size has not been read yet.
        if (size_line == 0) {
            if (fields.size() != 2) {
                // Points at the first field too many, or at the last one present when there are
                // too few.
                reject_at(
                    name, line_number, fields.size() > 2 ? fields[2].column : fields.back().column,
                    "expected the system's size \"m n\" (rows and unknowns), two whole numbers; this line holds " +
                        counted(fields.size(), "field", "fields"));
            }
            const std::int64_t rows = integer_at(name, line_number, fields[0], "m, the rows");
            const std::int64_t unknowns = integer_at(name, line_number, fields[1], "n, the unknowns");
            if (rows < 1) {
                reject_at(name, line_number, fields[0].column, "m, the rows: expected 1 or more");
            }
            if (unknowns < 1) {
                reject_at(name, line_number, fields[1].column, "n, the unknowns: expected 1 or more");
            }
            m = static_cast<std::size_t>(rows);
            n = static_cast<std::size_t>(unknowns);
            size_line = line_number;
            continue;
        }
        // Tested before the row's length, so a surplus line is reported as such whatever it holds.
        // Comments and blank lines have already been passed over.
        if (system.right_sides.size() == m) {
            reject_at(name, line_number, fields.front().column,
                      "more than the " + counted(m, "row", "rows") + " that line " + std::to_string(size_line) +
                          " announces");
        }
        // Also bounds n by the fields really present, so the reserve below cannot be driven by a
        // huge announced size.
        if (fields.size() != n + 1) {
            reject_at(name, line_number, fields.size() > n + 1 ? fields[n + 1].column : fields.back().column,
                      counted(fields.size(), "number", "numbers") + " on this row of the system; line " +
                          std::to_string(size_line) + " announces " + counted(n, "coefficient", "coefficients") +
                          " and the right-hand side");
        }
        std::vector<row> coefficients;
        coefficients.reserve(n);
        for (std::size_t j = 0; j < n; ++j) {
            // Keeps a copy of the text as written beside its value, with the place it came from.
            row r;
            r.line = line_number;
            r.column = fields[j].column;
            r.text = std::string(fields[j].text);
            r.value = integer_at(name, line_number, fields[j], ("coefficient " + std::to_string(j + 1)).c_str());
            coefficients.push_back(std::move(r));
        }
        system.right_sides.push_back(integer_at(name, line_number, fields[n], "the right-hand side"));
        system.rows.push_back(std::move(coefficients));
    }
    if (size_line == 0) {
        throw input_error(std::string(name) +
                          ": no system: expected a line \"m n\" (rows and unknowns), then the rows");
    }
    // The line number here is that of the input's last line, trailing comments and blank lines
    // included.
    if (system.right_sides.size() < m) {
        throw input_error(std::string(name) + ":" + std::to_string(line_number) + ": the system ends after " +
                          counted(system.right_sides.size(), "row", "rows") + "; line " + std::to_string(size_line) +
                          " announces " + std::to_string(m));
    }
    return system;
}

} // namespace zeroset::cli
