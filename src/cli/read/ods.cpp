/*
 * Turns one sheet of an .ods package into rows of cells, with the text each number shows and the
 * value stored behind it. Control starts in read_ods_cells: it gathers styles from styles.xml and
 * content.xml, picks the sheet, takes the default style of each column, then reads the rows. That
 * order matters, because a number's displayed decimals are found by going from cell or column
 * style to data style while its row is being read. Repeat counts are expanded only where there is
 * content, and size limits are tested before the copies are made.
 */
#include "ods.h"

#include "cell_number.h"
#include "zip_xml.h"

#include <map>
#include <vector>

namespace zeroset::cli {

namespace {

// The most rows and columns a spreadsheet program has: a repeat beyond them
// is no sheet's content.
constexpr std::size_t max_rows = std::size_t{1} << 20U;
constexpr std::size_t max_columns = std::size_t{1} << 14U;
// Repeats let a small file describe a huge sheet: more cells than this are
// refused rather than made.
constexpr std::size_t max_cells = std::size_t{1} << 24U;

std::size_t repeats(const pugi::xml_node &node, std::string_view attribute_name)
{
    const std::string_view text = attribute(node, attribute_name);
    // Nine digits at most keeps the value within any unsigned long, so stoul can't throw. Text
    // that is empty, longer or not all digits counts as 1, and so does a 0, which means callers
    // can rely on a count of at least 1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return 1;
    }
    const std::size_t n = std::stoul(std::string(text));
    return n == 0 ? 1 : n;
}

// The text of a paragraph: its spans, with text:s (spaces), tabs and line
// breaks, without notes and annotations.
void collect_text(const pugi::xml_node &node, std::string &out)
{
    for (const pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_pcdata) {
            out += c.value();
            continue;
        }
        if (c.type() != pugi::node_element) {
            continue;
        }
        const std::string_view n = local_name(c.name());
        if (n == "s") {
            // Capped at 1024 spaces per element, so that a huge count in a tiny element can't blow
            // up the text.
            out.append(std::min<std::size_t>(repeats(c, "c"), 1024), ' ');
        } else if (n == "tab") {
            out += '\t';
        } else if (n == "line-break") {
            out += '\n';
        } else if (n != "annotation" && n != "note") {
            // Any other element, such as a span, is entered, so nested text comes out in document
            // order.
            collect_text(c, out);
        }
    }
}

std::string cell_text(const pugi::xml_node &cell)
{
    std::string out;
    // A flag rather than a test of `out` being empty: a blank first paragraph must still be
    // followed by a line break, so "" and "a" give "\na".
    bool first = true;
    for (const pugi::xml_node p : children(cell, "p")) {
        out += first ? "" : "\n";
        collect_text(p, out);
        first = false;
    }
    return out;
}

// What a data style shows of a number: the decimals it fixes, and the
// number format code of .xlsx that shows it alike (for the marked copy).
struct data_style {
    // Unset when the style doesn't fix the decimals; `code` may be filled even then.
    std::optional<int> decimals;
    std::string code;
};

// The data styles (by name) and the cell styles (by name, to their data style).
struct styles {
    // std::less<> lets find take a string_view without building a string first.
    std::map<std::string, data_style, std::less<>> data;
    std::map<std::string, std::string, std::less<>> cell_data_style;

    // Null when the cell style is unknown or names no known data style. The pointer goes into
    // `data`, so it lasts no longer than this object.
    [[nodiscard]] const data_style *of(std::string_view cell_style) const
    {
        const auto c = cell_data_style.find(cell_style);
        if (c == cell_data_style.end()) {
            return nullptr;
        }
        const auto d = data.find(c->second);
        return d == data.end() ? nullptr : &d->second;
    }
};

// A number style fixes its decimals when its one number element gives them,
// as many at least as at most, unscaled.
data_style read_data_style(const pugi::xml_node &style)
{
    data_style out;
    const bool percentage = local_name(style.name()) == "percentage-style";
    const pugi::xml_node number = child(style, "number");
    const std::string_view places = attribute(number, "decimal-places");
    const std::string_view least = attribute(number, "min-decimal-places");
    // At most two digits get past this test, so stoi below can neither throw nor overflow.
    // Otherwise the style comes back with no decimals and no code.
    if (number.empty() || places.empty() || places.size() > 2 ||
        places.find_first_not_of("0123456789") != std::string_view::npos) {
        return out;
    }
    const int decimals = std::stoi(std::string(places));
    // Grouping with 2 decimals gives "#,##0.00"; a percentage with none gives "0%".
    out.code = std::string(attribute(number, "grouping") == "true" ? "#,##0" : "0") +
               (decimals > 0 ? "." + std::string(static_cast<std::size_t>(decimals), '0') : "") +
               (percentage ? "%" : "");
    // A percentage is stored as a fraction, so its decimals shift by two: 19.5% shown with 1
    // decimal is 0.195, which has 3. With a display factor the number shown is a scaled one, so
    // its decimals say nothing of where the stored value is rounded.
    if ((least.empty() || least == places) && attribute(number, "display-factor").empty()) {
        out.decimals = percentage ? decimals + 2 : decimals;
    }
    return out;
}

// A name met again replaces the earlier entry, so the order of the calls decides which style wins.
// Links between styles are kept as names and followed only on lookup, so a cell style may come
// before its data style.
void add_styles(const pugi::xml_node &container, styles &out)
{
    for (const pugi::xml_node s : container.children()) {
        if (s.type() != pugi::node_element) {
            continue;
        }
        const std::string_view kind = local_name(s.name());
        const std::string name(attribute(s, "name"));
        if (kind == "number-style" || kind == "currency-style" || kind == "percentage-style") {
            out.data[name] = read_data_style(s);
        } else if (kind == "style" && attribute(s, "family") == "table-cell") {
            out.cell_data_style[name] = std::string(attribute(s, "data-style-name"));
        }
    }
}

// "2024-03-01T12:30:00" is "2024-03-01 12:30:00"; midnight is the date alone.
std::string date_value(std::string_view value)
{
    std::string text(value.substr(0, value.find('.')));
    const std::size_t t = text.find('T');
    if (t == std::string::npos) {
        return text;
    }
    const std::string time = text.substr(t + 1);
    return time == "00:00:00" ? text.substr(0, t) : text.substr(0, t) + " " + time;
}

// "PT12H30M00S" is "12:30:00".
std::string time_value(std::string_view value)
{
    std::string out;
    std::string digits;
    for (const char c : value) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == 'H' || c == 'M' || c == 'S') {
            // Each part is padded to two digits as its letter is reached: "PT1H5M7S" gives
            // "01:05:07". Hours aren't wrapped at 24, so "PT36H00M00S" gives "36:00:00".
            out += (out.empty() ? "" : ":") + std::string(digits.size() < 2 ? 2 - digits.size() : 0, '0') + digits;
            digits.clear();
        } else if (c == '.') {
            break;
        }
    }
    return out;
}

// An attribute of the office namespace, as writers prefix it; any prefix
// when none is "office:" (calcext:value-type says more than office: does).
std::string_view office(const pugi::xml_node &node, const std::string &wanted)
{
    const pugi::xml_attribute a = node.attribute(("office:" + wanted).c_str());
    // empty() here means that the attribute is absent, not that its value is blank. The view
    // returned points into the XML document and must not outlive it.
    return a.empty() ? attribute(node, wanted) : std::string_view(a.value());
}

// What read_row and read_cell need to know of the sheet. `known` is a reference, so the styles
// must outlive it; `where` opens the error messages.
struct sheet_context {
    const styles &known;
    std::vector<std::string> column_styles; // default cell style by column, from A
    std::string where;
};

// `column` is the 0-based column of the cell, needed only to find the column's default style. The
// value type is tried first, so a formula with a saved result is read as that result, and only one
// without a known type is marked unsaved.
workbook_cell read_cell(const pugi::xml_node &c, std::size_t column, const sheet_context &context)
{
    workbook_cell cell;
    const std::string_view type = office(c, "value-type");
    if (type == "float" || type == "currency" || type == "percentage") {
        const std::optional<std::string> number = plain_decimal(office(c, "value"));
        if (!number) {
            throw input_error(context.where + ": a damaged number " + quote_value(office(c, "value")));
        }
        std::string_view style = attribute(c, "style-name");
        if (style.empty() && column < context.column_styles.size()) {
            style = context.column_styles[column];
        }
        const data_style *shows = context.known.of(style);
        cell.kind = cell_kind::number;
        cell.stored = round_significant(*number, spreadsheet_digits);
        // `stored` keeps the value to the spreadsheet's precision while `text` is rounded to what
        // the sheet shows: 2.345678 under a style of two decimals is 2.35 in `text`, yet unrounded
        // in `stored`.
        cell.text = shows != nullptr && shows->decimals ? round_decimals(cell.stored, *shows->decimals) : cell.stored;
        cell.format = shows != nullptr ? shows->code : std::string();
    } else if (type == "date") {
        cell.kind = cell_kind::date;
        cell.text = date_value(office(c, "date-value"));
    } else if (type == "time") {
        cell.kind = cell_kind::date;
        cell.text = time_value(office(c, "time-value"));
    } else if (type == "boolean") {
        cell.text = office(c, "boolean-value") == "true" ? "TRUE" : "FALSE";
        cell.boolean = true;
    } else if (type == "string") {
        const std::string_view given = office(c, "string-value");
        cell.text = given.empty() ? cell_text(c) : std::string(given);
    } else if (const std::string_view formula = attribute(c, "formula"); !formula.empty()) {
        cell.unsaved = true;
        // "of:=[.B2]*1.19": the formula without its namespace.
        cell.formula =
            std::string(formula.substr(formula.find('=') == std::string_view::npos ? 0 : formula.find('=') + 1));
    } else {
        cell.text = cell_text(c);
    }
    return cell;
}

// A formula with no saved result counts as content although it has no text, so that it isn't
// dropped with the blanks.
bool is_empty(const workbook_cell &c)
{
    return c.text.empty() && !c.unsaved;
}

// Rows and columns may stand inside header and group elements.
void collect(const pugi::xml_node &node, std::string_view wanted, std::vector<pugi::xml_node> &out)
{
    for (const pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        const std::string_view n = local_name(c.name());
        if (n == wanted) {
            out.push_back(c);
        } else if (n.ends_with("-group") || n.ends_with("-rows") || n.ends_with("-columns")) {
            // Entering groups at the point where they stand keeps document order, on which the
            // line and column counts depend.
            collect(c, wanted, out);
        }
    }
}

workbook_row read_row(const pugi::xml_node &r, const sheet_context &context)
{
    workbook_row row;
    std::size_t pending_empty = 0; // empty cells not placed until a cell with content follows
    for (const pugi::xml_node c : r.children()) {
        const std::string_view n = c.type() == pugi::node_element ? local_name(c.name()) : std::string_view();
        // Cells covered by a merged one still take up their columns; skipping them would shift
        // everything to their right.
        if (n != "table-cell" && n != "covered-table-cell") {
            continue;
        }
        const std::size_t count = repeats(c, "number-columns-repeated");
        const workbook_cell cell = read_cell(c, row.cells.size() + pending_empty, context);
        if (is_empty(cell)) {
            // Blanks are only counted. Those at the end of a row are never placed, so a row padded
            // to the sheet's edge costs nothing. With one cell placed and 3 blanks pending, the
            // next content lands at index 4, column E.
            pending_empty += count;
            continue;
        }
        // Tested before the resize and insert, so an oversized repeat is refused without
        // allocating for it.
        if (row.cells.size() + pending_empty + count > max_columns) {
            throw input_error(context.where + ": a row of more than " + std::to_string(max_columns) + " columns");
        }
        row.cells.resize(row.cells.size() + pending_empty);
        pending_empty = 0;
        row.cells.insert(row.cells.end(), count, cell);
    }
    return row;
}

} // namespace

sheet_cells read_ods_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted)
{
    zip_package book(data, name, "not an .ods workbook (a zip archive of XML parts)");
    styles known;
    if (book.has("styles.xml")) {
        const pugi::xml_document doc = book.xml("styles.xml");
        const pugi::xml_node root = child(doc, "document-styles");
        add_styles(child(root, "styles"), known);
        // Styles are copied into strings, so `known` stays valid once this document is gone.
        add_styles(child(root, "automatic-styles"), known);
    }
    // `chosen`, the columns and the rows are handles into this document, so it has to live until
    // the last row is read.
    const pugi::xml_document doc = book.xml("content.xml");
    const pugi::xml_node root = child(doc, "document-content");
    // Added last, so that on a shared name the content's own style replaces the one from
    // styles.xml.
    add_styles(child(root, "automatic-styles"), known);

    pugi::xml_node chosen;
    std::string names;
    for (const pugi::xml_node t : children(child(child(root, "body"), "spreadsheet"), "table")) {
        const std::string sheet_name(attribute(t, "name"));
        // Names are gathered from every sheet, even after one is chosen, for the message below.
        names += (names.empty() ? "" : ", ") + quote_value(sheet_name);
        if (!chosen && (!wanted || *wanted == sheet_name)) {
            chosen = t;
        }
    }
    if (!chosen) {
        book.fail(wanted ? "--sheet: no sheet named " + quote_value(*wanted) + " in the workbook (" + names + ")"
                         : "the workbook has no sheet");
    }
    sheet_cells out;
    out.name = attribute(chosen, "name");
    sheet_context context{known, {}, std::string(name) + ": sheet " + quote_value(out.name)};
    std::vector<pugi::xml_node> columns;
    collect(chosen, "table-column", columns);
    for (const pugi::xml_node c : columns) {
        const std::size_t count = repeats(c, "number-columns-repeated");
        if (context.column_styles.size() + count > max_columns) {
            break; // the columns beyond a sheet's last are styled alike and hold nothing
        }
        context.column_styles.insert(context.column_styles.end(), count,
                                     std::string(attribute(c, "default-cell-style-name")));
    }
    std::vector<pugi::xml_node> rows;
    collect(chosen, "table-row", rows);
    std::size_t line = 0;
    std::size_t cells = 0;
    for (const pugi::xml_node r : rows) {
        const std::size_t count = repeats(r, "number-rows-repeated");
        workbook_row row = read_row(r, context);
        if (row.cells.empty()) {
            // Blank rows aren't output but still advance the line, and they skip the row limit, so
            // a long blank tail does no harm.
            line += count;
            continue;
        }
        if (line + count > max_rows) {
            throw input_error(context.where + ": more than " + std::to_string(max_rows) + " rows");
        }
        // Counts the blanks placed between contents too, and comes before any copy: a row of 16384
        // cells may repeat 1024 times, exactly the limit, but not 1025.
        cells += count * row.cells.size();
        if (cells > max_cells) {
            throw input_error(context.where + ": more than " + std::to_string(max_cells) + " cells");
        }
        for (std::size_t k = 0; k < count; ++k) {
            row.line = ++line;
            out.rows.push_back(row);
        }
    }
    return out;
}

} // namespace zeroset::cli
