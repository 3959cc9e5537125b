#include "header.h"

#include "amount.h"

#include <algorithm>
#include <iterator>

namespace zeroset::cli {

namespace {

bool blank(std::string_view field)
{
    return field.find_first_not_of(" \t") == std::string_view::npos;
}

// The fields up to the last one that holds something.
std::size_t filled_width(const record &r)
{
    std::size_t width = r.fields.size();
    while (width > 0 && blank(r.fields[width - 1])) {
        --width;
    }
    return width;
}

} // namespace

bool looks_like_amount(std::string_view field)
{
    const std::size_t first = field.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return false;
    }
    field = field.substr(first, field.find_last_not_of(" \t") + 1 - first);
    try {
        check_amount_form(field);
        return true;
    } catch (const amount_error &) {
        return false;
    }
}

namespace {

// Whether every field of `r` could name a column.
bool names_columns(const record &r)
{
    for (std::size_t k = 0; k < r.fields.size(); ++k) {
        if ((k < r.kinds.size() && r.kinds[k] != cell_kind::text) || looks_like_amount(r.fields[k])) {
            return false;
        }
    }
    return true;
}

// Makes record `index` the header, leaving out the old one and the rows
// between. A spreadsheet's rows end at the last cell that holds something,
// so they are cut or filled to the new header's width, as its reader does.
void make_header(table &t, std::size_t index)
{
    t.header = std::move(t.records[index]);
    t.records.erase(t.records.begin(), std::next(t.records.begin(), static_cast<std::ptrdiff_t>(index + 1)));
    if (t.text) {
        t.width = t.header->fields.size();
        return;
    }
    t.width = filled_width(*t.header);
    const auto fit = [&](record &r) {
        std::size_t width = std::max(filled_width(r), t.width);
        r.fields.resize(width);
        r.kinds.resize(width, cell_kind::text);
        r.places.resize(width, field_place{r.line, 1});
        for (std::size_t k = 0; k < width; ++k) {
            r.places[k] = field_place{r.line, k + 1};
        }
    };
    fit(*t.header);
    for (record &r : t.records) {
        fit(r);
    }
}

} // namespace

std::string_view from_line(std::string_view data, std::size_t line)
{
    std::size_t at = 0;
    for (std::size_t k = 1; k < line && at < data.size(); ++k) {
        const std::size_t end = data.find('\n', at);
        at = end == std::string_view::npos ? data.size() : end + 1;
    }
    return data.substr(at);
}

std::size_t place_header(table &t, std::string_view name, std::optional<std::size_t> header_row)
{
    if (!t.header) {
        return 0;
    }
    if (header_row) {
        const std::size_t line = *header_row;
        if (line == t.header->line) {
            return 0;
        }
        const auto found =
            std::find_if(t.records.begin(), t.records.end(), [line](const record &r) { return r.line == line; });
        const std::string given = "--header-row " + std::to_string(line);
        const std::size_t last = t.records.empty() ? t.header->line : t.records.back().line;
        if (line > last) {
            throw input_error(std::string(name) + ": " + given + ": the last row is on line " + std::to_string(last));
        }
        if (found == t.records.end()) {
            reject_at(name, line, 1, given + ": no row starts on this line (it is empty, or inside a quoted field)");
        }
        make_header(t, static_cast<std::size_t>(found - t.records.begin()));
        return line;
    }
    std::size_t width = filled_width(*t.header);
    for (const record &r : t.records) {
        width = std::max(width, filled_width(r));
    }
    if (filled_width(*t.header) == width) {
        return 0;
    }
    // The first row as wide as the table is the header, or there are no
    // title rows to leave out.
    for (std::size_t k = 0; k < t.records.size(); ++k) {
        if (filled_width(t.records[k]) == width) {
            if (!names_columns(t.records[k])) {
                return 0;
            }
            const std::size_t line = t.records[k].line;
            make_header(t, k);
            return line;
        }
    }
    return 0;
}

} // namespace zeroset::cli
