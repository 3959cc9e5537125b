#include "xlsx.h"

#include "cell_number.h"
#include "text.h"
#include "zip_xml.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace zeroset::cli {

namespace {

// Cell text escapes characters XML cannot hold as _xHHHH_.
std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.substr(k, 2) == "_x" && k + 7 <= text.size() && text[k + 6] == '_') {
            const std::string_view digits = text.substr(k + 2, 4);
            if (std::all_of(digits.begin(), digits.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
                })) {
                append_utf8(out, static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16)));
                k += 6;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

// The text of a shared or inline string: its runs, without phonetic guides.
void collect_text(const pugi::xml_node &node, std::string &out)
{
    for (const pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) {
            continue;
        }
        const std::string_view n = local_name(c.name());
        if (n == "t") {
            out += unescape(c.child_value());
        } else if (n != "rPh" && n != "phoneticPr") {
            collect_text(c, out);
        }
    }
}

// "xl/" + "worksheets/sheet1.xml", with "../" and absolute targets resolved.
std::string resolve_path(std::string_view base_dir, std::string_view target)
{
    std::vector<std::string> parts;
    std::string path =
        target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto &p : parts) {
        out += (out.empty() ? "" : "/") + p;
    }
    return out;
}

std::string directory_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// "BC12" is column 55, row 12.
bool cell_reference(std::string_view ref, std::size_t &column, std::size_t &row_number)
{
    std::size_t k = 0;
    std::size_t c = 0;
    while (k < ref.size() && ref[k] >= 'A' && ref[k] <= 'Z' && c < 1'000'000) {
        c = c * 26 + static_cast<std::size_t>(ref[k] - 'A' + 1);
        ++k;
    }
    std::size_t r = 0;
    const std::size_t digits = k;
    while (k < ref.size() && ref[k] >= '0' && ref[k] <= '9' && r < 100'000'000) {
        r = r * 10 + static_cast<std::size_t>(ref[k] - '0');
        ++k;
    }
    if (c == 0 || k == digits || k != ref.size() || r == 0) {
        return false;
    }
    column = c;
    row_number = r;
    return true;
}

std::optional<std::size_t> whole_number(std::string_view text)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoul(std::string(text));
}

// The parts of the workbook that lead to the sheet's cells.
struct sheet_parts {
    std::string name;       // the sheet's
    std::string path;       // its part
    std::string shared;     // the shared strings' part, or empty
    std::string styles;     // the styles' part, or empty
    bool from_1904 = false; // the date system
};

// The relationships of a part: id to resolved path, and type to path.
struct relations {
    std::map<std::string, std::string, std::less<>> by_id;
    std::map<std::string, std::string, std::less<>> by_type; // the last word of the type
};

relations relations_of(zip_package &book, const std::string &path)
{
    relations r;
    const std::string dir = directory_of(path);
    const std::string file = path.substr(dir.size());
    const std::string rels = dir + "_rels/" + file + ".rels";
    if (!book.has(rels)) {
        return r;
    }
    const pugi::xml_document doc = book.xml(rels);
    for (const pugi::xml_node rel : children(child(doc, "Relationships"), "Relationship")) {
        const std::string target = resolve_path(dir, attribute(rel, "Target"));
        const std::string_view type = attribute(rel, "Type");
        r.by_id[std::string(attribute(rel, "Id"))] = target;
        r.by_type.emplace(std::string(type.substr(type.rfind('/') + 1)), target);
    }
    return r;
}

sheet_parts locate_sheet(zip_package &book, const std::optional<std::string> &wanted)
{
    const relations top = relations_of(book, "");
    const auto office = top.by_type.find("officeDocument");
    const std::string main_part = office == top.by_type.end() ? "xl/workbook.xml" : office->second;
    const pugi::xml_document main_doc = book.xml(main_part);
    const pugi::xml_node root = child(main_doc, "workbook");
    const std::string_view system = attribute(child(root, "workbookPr"), "date1904");
    const relations rels = relations_of(book, main_part);

    sheet_parts parts;
    parts.from_1904 = system == "1" || system == "true";
    std::string names;
    for (const pugi::xml_node s : children(child(root, "sheets"), "sheet")) {
        const std::string sheet_name = s.attribute("name").value();
        names += (names.empty() ? "" : ", ") + quote_value(sheet_name);
        if (parts.path.empty() && (!wanted || *wanted == sheet_name)) {
            const auto target = rels.by_id.find(attribute(s, "id"));
            if (target == rels.by_id.end()) {
                book.fail("a damaged workbook: sheet " + quote_value(sheet_name) + " has no part");
            }
            parts.path = target->second;
            parts.name = sheet_name;
        }
    }
    if (parts.path.empty()) {
        book.fail(wanted ? "--sheet: no sheet named " + quote_value(*wanted) + " in the workbook (" + names + ")"
                         : "the workbook has no sheet");
    }
    if (const auto s = rels.by_type.find("sharedStrings"); s != rels.by_type.end()) {
        parts.shared = s->second;
    }
    if (const auto s = rels.by_type.find("styles"); s != rels.by_type.end()) {
        parts.styles = s->second;
    }
    return parts;
}

std::vector<std::string> shared_strings(zip_package &book, const std::string &path)
{
    std::vector<std::string> shared;
    if (path.empty()) {
        return shared;
    }
    const pugi::xml_document doc = book.xml(path);
    for (const pugi::xml_node si : children(child(doc, "sst"), "si")) {
        std::string text;
        collect_text(si, text);
        shared.push_back(std::move(text));
    }
    return shared;
}

// What a cell style shows of a number, and its format code.
struct cell_style {
    number_format shows;
    std::string code;
};

// The styles by their index, as cells name them (s="3").
std::vector<cell_style> cell_styles(zip_package &book, const std::string &path)
{
    std::vector<cell_style> out;
    if (path.empty()) {
        return out;
    }
    const pugi::xml_document doc = book.xml(path);
    const pugi::xml_node styles = child(doc, "styleSheet");
    std::map<unsigned, std::string> custom;
    for (const pugi::xml_node f : children(child(styles, "numFmts"), "numFmt")) {
        custom[f.attribute("numFmtId").as_uint()] = f.attribute("formatCode").value();
    }
    for (const pugi::xml_node xf : children(child(styles, "cellXfs"), "xf")) {
        const unsigned id = xf.attribute("numFmtId").as_uint();
        const auto c = custom.find(id);
        out.push_back(c != custom.end() ? cell_style{format_of_code(c->second), c->second}
                                        : cell_style{builtin_format(id), builtin_format_code(id)});
    }
    return out;
}

// What the sheet's cells need to be read.
struct cell_context {
    const std::vector<std::string> &shared;
    const std::vector<cell_style> &styles;
    bool from_1904 = false;
    std::string where; // "name: sheet \"Ledger\""
};

void read_number(const pugi::xml_node &c, std::string_view value, const cell_context &context, workbook_cell &cell)
{
    const std::optional<std::string> number = plain_decimal(value);
    const std::optional<std::size_t> style = whole_number(attribute(c, "s"));
    const cell_style *shows = style && *style < context.styles.size() ? &context.styles[*style] : nullptr;
    if (!number) {
        cell.text = value;
        return;
    }
    if (shows != nullptr && shows->shows.date) {
        cell.text = date_text(*number, context.from_1904);
        cell.kind = cell_kind::date;
        cell.format = shows->code;
        return;
    }
    cell.kind = cell_kind::number;
    cell.stored = round_significant(*number, spreadsheet_digits);
    cell.text =
        shows != nullptr && shows->shows.decimals ? round_decimals(cell.stored, *shows->shows.decimals) : cell.stored;
    if (shows != nullptr) {
        cell.format = shows->code;
    }
}

workbook_cell read_cell(const pugi::xml_node &c, const cell_context &context)
{
    workbook_cell cell;
    const std::string_view type = attribute(c, "t");
    const pugi::xml_node v = child(c, "v");
    const std::string_view value = v.child_value();
    if (v.empty() && !child(c, "f").empty() && type != "inlineStr") {
        cell.unsaved = true;
        cell.formula = child(c, "f").child_value();
    } else if (type == "s") {
        const std::optional<std::size_t> index = whole_number(value);
        if (!index || *index >= context.shared.size()) {
            throw input_error(context.where + ", cell " + std::string(attribute(c, "r")) +
                              ": a damaged shared string reference");
        }
        cell.text = context.shared[*index];
    } else if (type == "inlineStr") {
        collect_text(child(c, "is"), cell.text);
    } else if (type == "b") {
        cell.text = value == "1" ? "TRUE" : "FALSE";
        cell.boolean = true;
    } else if (type == "str" || type == "e") {
        cell.text = unescape(value);
    } else if (!value.empty()) {
        read_number(c, value, context, cell);
    }
    return cell;
}

sheet_cells read_cells(const pugi::xml_document &doc, const cell_context &context)
{
    sheet_cells out;
    std::size_t row_number = 0;
    for (const pugi::xml_node r : children(child(child(doc, "worksheet"), "sheetData"), "row")) {
        const std::optional<std::size_t> given_row = whole_number(attribute(r, "r"));
        row_number = given_row ? *given_row : row_number + 1;
        workbook_row row;
        row.line = row_number;
        std::size_t column = 0;
        for (const pugi::xml_node c : children(r, "c")) {
            std::size_t cell_row = row_number;
            if (const std::string_view ref = attribute(c, "r"); ref.empty()) {
                ++column;
            } else if (!cell_reference(ref, column, cell_row) || cell_row != row_number) {
                throw input_error(context.where + ", row " + std::to_string(row_number) +
                                  ": a damaged cell reference " + quote_value(ref));
            }
            if (column <= row.cells.size()) {
                throw input_error(context.where + ", row " + std::to_string(row_number) + ": cells out of order");
            }
            row.cells.resize(column);
            row.cells.back() = read_cell(c, context);
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

} // namespace

sheet_cells read_xlsx_cells(std::string_view data, std::string_view name, const std::optional<std::string> &wanted)
{
    zip_package book(data, name, "not an .xlsx workbook (a zip archive of XML parts)");
    const sheet_parts parts = locate_sheet(book, wanted);
    const std::vector<std::string> shared = shared_strings(book, parts.shared);
    const std::vector<cell_style> styles = cell_styles(book, parts.styles);
    const pugi::xml_document doc = book.xml(parts.path);
    const cell_context context{shared, styles, parts.from_1904,
                               std::string(name) + ": sheet " + quote_value(parts.name)};
    sheet_cells out = read_cells(doc, context);
    out.name = parts.name;
    return out;
}

} // namespace zeroset::cli
