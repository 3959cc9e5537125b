#include "xlsx.h"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace zeroset::cli {

namespace {

// A part bigger than this is refused rather than inflated: a small file
// can unpack to gigabytes.
constexpr zip_uint64_t max_part_bytes = zip_uint64_t{512} << 20U;

// Encrypted workbooks (and the old .xls format) are OLE compound files.
constexpr std::string_view compound_file = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string_view local_name(const char *name)
{
    const std::string_view n = name;
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The first child element of `node` named `wanted`, whatever its prefix.
pugi::xml_node child(const pugi::xml_node &node, std::string_view wanted)
{
    for (const pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == wanted) {
            return c;
        }
    }
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node &node, std::string_view wanted)
{
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == wanted) {
            found.push_back(c);
        }
    }
    return found;
}

// An attribute by its local name ("r:id" is "id").
std::string_view attribute(const pugi::xml_node &node, std::string_view wanted)
{
    for (const pugi::xml_attribute a : node.attributes()) {
        if (local_name(a.name()) == wanted) {
            return a.value();
        }
    }
    return {};
}

void append_utf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0U | (code >> 6U));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    } else {
        out += static_cast<char>(0xE0U | (code >> 12U));
        out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (code & 0x3FU));
    }
}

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

// Built-in number formats 14-22, 27-36, 45-47 and 50-58 are dates and times.
bool builtin_date(unsigned id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date or time when, outside quoted text, escapes and
// [colour] or [$locale] brackets, it has one of y m d h s.
bool date_format(std::string_view code)
{
    for (std::size_t k = 0; k < code.size(); ++k) {
        const char c = code[k];
        if (c == '"') {
            k = std::min(code.find('"', k + 1), code.size());
        } else if (c == '\\' || c == '_' || c == '*') {
            ++k;
        } else if (c == '[') {
            const std::size_t close = std::min(code.find(']', k), code.size());
            const std::string_view inside = code.substr(k + 1, close - k - 1);
            // [h], [mm], [ss]: elapsed time.
            if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [](char x) {
                    return x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S';
                })) {
                return true;
            }
            k = close;
        } else if (std::string_view("yYmMdDhHsS").find(c) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

class workbook {
  public:
    workbook(std::string_view data, std::string_view name) : name_(name)
    {
        if (data.starts_with(compound_file)) {
            fail("a password-protected (encrypted) workbook, or an old .xls one: save it as .xlsx without a "
                 "password");
        }
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
        if (source == nullptr) {
            zip_error_fini(&error);
            throw std::bad_alloc();
        }
        archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (archive_ == nullptr) {
            zip_source_free(source);
            const std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail("not an .xlsx workbook (a zip archive of XML parts): " + why);
        }
        zip_error_fini(&error);
    }
    workbook(const workbook &) = delete;
    workbook &operator=(const workbook &) = delete;
    workbook(workbook &&) = delete;
    workbook &operator=(workbook &&) = delete;
    ~workbook() { zip_discard(archive_); }

    [[noreturn]] void fail(const std::string &why) const { throw input_error(std::string(name_) + ": " + why); }

    [[nodiscard]] bool has(const std::string &path) const { return zip_name_locate(archive_, path.c_str(), 0) >= 0; }

    std::string part(const std::string &path)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(archive_, path.c_str(), 0, &st) != 0) {
            fail("a damaged workbook: its part " + path + " is missing");
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
            fail("a password-protected workbook: save it without a password");
        }
        if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > max_part_bytes) {
            fail("its part " + path + " is larger than 512 MiB unpacked");
        }
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen(archive_, path.c_str(), 0), zip_fclose);
        if (!file) {
            fail("a damaged workbook: " + path + ": " + zip_strerror(archive_));
        }
        std::string content(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(file.get(), content.data(), st.size);
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
            fail("a damaged workbook: " + path + ": " + zip_file_strerror(file.get()));
        }
        return content;
    }

    pugi::xml_document xml(const std::string &path)
    {
        const std::string content = part(path);
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed =
            doc.load_buffer(content.data(), content.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!parsed) {
            fail("a damaged workbook: " + path + " at byte " + std::to_string(parsed.offset) + ": " +
                 parsed.description());
        }
        return doc;
    }

    // The relationships of a part: id to resolved path, and type to path.
    struct relations {
        std::map<std::string, std::string, std::less<>> by_id;
        std::map<std::string, std::string, std::less<>> by_type; // the last word of the type
    };

    relations relations_of(const std::string &path)
    {
        relations r;
        const std::string dir = directory_of(path);
        const std::string file = path.substr(dir.size());
        const std::string rels = dir + "_rels/" + file + ".rels";
        if (!has(rels)) {
            return r;
        }
        const pugi::xml_document doc = xml(rels);
        for (const pugi::xml_node rel : children(child(doc, "Relationships"), "Relationship")) {
            const std::string target = resolve_path(dir, attribute(rel, "Target"));
            const std::string_view type = attribute(rel, "Type");
            r.by_id[std::string(attribute(rel, "Id"))] = target;
            r.by_type.emplace(std::string(type.substr(type.rfind('/') + 1)), target);
        }
        return r;
    }

  private:
    std::string_view name_;
    zip_t *archive_ = nullptr;
};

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

} // namespace

std::optional<std::string> plain_decimal(std::string_view stored)
{
    std::size_t k = 0;
    std::string sign;
    if (k < stored.size() && (stored[k] == '-' || stored[k] == '+')) {
        sign = stored[k] == '-' ? "-" : "";
        ++k;
    }
    std::string digits;
    std::ptrdiff_t point = -1; // digits before the decimal point
    for (; k < stored.size() && ((stored[k] >= '0' && stored[k] <= '9') || stored[k] == '.'); ++k) {
        if (stored[k] == '.') {
            if (point >= 0) {
                return std::nullopt;
            }
            point = static_cast<std::ptrdiff_t>(digits.size());
        } else {
            digits += stored[k];
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    if (point < 0) {
        point = static_cast<std::ptrdiff_t>(digits.size());
    }
    if (k < stored.size()) {
        if (stored[k] != 'E' && stored[k] != 'e') {
            return std::nullopt;
        }
        ++k;
        const bool down = k < stored.size() && stored[k] == '-';
        if (k < stored.size() && (stored[k] == '-' || stored[k] == '+')) {
            ++k;
        }
        const std::optional<std::size_t> exponent = whole_number(stored.substr(k));
        // Doubles reach 10^308: a longer exponent is no stored number.
        if (!exponent || *exponent > 400) {
            return std::nullopt;
        }
        point += down ? -static_cast<std::ptrdiff_t>(*exponent) : static_cast<std::ptrdiff_t>(*exponent);
    }
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (static_cast<std::size_t>(point) > digits.size()) {
        digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    }
    std::string whole = digits.substr(0, static_cast<std::size_t>(point));
    std::string fraction = digits.substr(static_cast<std::size_t>(point));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    return sign + (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction);
}

std::string date_text(std::string_view serial, bool from_1904)
{
    const std::size_t point = std::min(serial.find('.'), serial.size());
    const long long days = std::stoll(std::string(serial.substr(0, point)));
    // The time of day in seconds, rounded, from at most 12 digits of the fraction.
    const std::string fraction = std::string(serial.substr(std::min(point + 1, serial.size()))).substr(0, 12);
    std::uint64_t scale = 1;
    std::uint64_t part = 0;
    for (const char c : fraction) {
        scale *= 10U;
        part = part * 10U + static_cast<std::uint64_t>(c - '0');
    }
    std::uint64_t seconds = (part * 86400U + scale / 2) / scale;
    long long day = days;
    if (seconds == 86400U) {
        seconds = 0;
        ++day;
    }
    if (!from_1904 && day == 60) {
        // The 1900 system counts a 29 February 1900 that never was.
        return "1900-02-29";
    }
    // Days from 1970-01-01: the 1900 system's day 1 is 1900-01-01 (before
    // its phantom leap day), the 1904 system's day 0 is 1904-01-01.
    const long long epoch = from_1904 ? day + 24107 - 25569 + 1462 : (day < 60 ? day + 1 : day) - 25569;
    // Civil date from days (H. Hinnant's algorithm).
    const long long z = epoch + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    std::array<char, 48> text{};
    int length = std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lld", y, m, d);
    if (seconds != 0) {
        length += std::snprintf(text.data() + length, text.size() - static_cast<std::size_t>(length),
                                " %02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                                static_cast<unsigned long long>(seconds / 60 % 60),
                                static_cast<unsigned long long>(seconds % 60));
    }
    return {text.data(), static_cast<std::size_t>(length)};
}

sheet read_xlsx(std::string_view data, std::string_view name, const std::optional<std::string> &wanted, bool header)
{
    workbook book(data, name);
    const auto top = book.relations_of("");
    const auto office = top.by_type.find("officeDocument");
    const std::string main_part = office == top.by_type.end() ? "xl/workbook.xml" : office->second;
    const pugi::xml_document main_doc = book.xml(main_part);
    const pugi::xml_node root = child(main_doc, "workbook");
    const bool from_1904 = std::string_view(attribute(child(root, "workbookPr"), "date1904")) == "1" ||
                           attribute(child(root, "workbookPr"), "date1904") == "true";
    const auto rels = book.relations_of(main_part);

    sheet out;
    std::string sheet_path;
    std::string names;
    for (const pugi::xml_node s : children(child(root, "sheets"), "sheet")) {
        const std::string sheet_name = s.attribute("name").value();
        names += (names.empty() ? "" : ", ") + quote_value(sheet_name);
        if (sheet_path.empty() && (!wanted || *wanted == sheet_name)) {
            const auto target = rels.by_id.find(attribute(s, "id"));
            if (target == rels.by_id.end()) {
                book.fail("a damaged workbook: sheet " + quote_value(sheet_name) + " has no part");
            }
            sheet_path = target->second;
            out.name = sheet_name;
        }
    }
    if (sheet_path.empty()) {
        book.fail(wanted ? "--sheet: no sheet named " + quote_value(*wanted) + " in the workbook (" + names + ")"
                         : "the workbook has no sheet");
    }

    std::vector<std::string> shared;
    if (const auto s = rels.by_type.find("sharedStrings"); s != rels.by_type.end()) {
        const pugi::xml_document doc = book.xml(s->second);
        for (const pugi::xml_node si : children(child(doc, "sst"), "si")) {
            std::string text;
            collect_text(si, text);
            shared.push_back(std::move(text));
        }
    }
    // Which cell styles show dates.
    std::vector<bool> date_styles;
    if (const auto s = rels.by_type.find("styles"); s != rels.by_type.end()) {
        const pugi::xml_document doc = book.xml(s->second);
        const pugi::xml_node styles = child(doc, "styleSheet");
        std::map<unsigned, bool> custom;
        for (const pugi::xml_node f : children(child(styles, "numFmts"), "numFmt")) {
            custom[f.attribute("numFmtId").as_uint()] = date_format(f.attribute("formatCode").value());
        }
        for (const pugi::xml_node xf : children(child(styles, "cellXfs"), "xf")) {
            const unsigned id = xf.attribute("numFmtId").as_uint();
            const auto c = custom.find(id);
            date_styles.push_back(c != custom.end() ? c->second : builtin_date(id));
        }
    }

    const pugi::xml_document doc = book.xml(sheet_path);
    table &t = out.rows;
    t.text = false;
    std::size_t row_number = 0;
    const std::string where = std::string(name) + ": sheet " + quote_value(out.name);
    for (const pugi::xml_node r : children(child(child(doc, "worksheet"), "sheetData"), "row")) {
        const std::optional<std::size_t> given_row = whole_number(attribute(r, "r"));
        row_number = given_row ? *given_row : row_number + 1;
        record rec;
        rec.line = row_number;
        std::size_t column = 0;
        for (const pugi::xml_node c : children(r, "c")) {
            std::size_t cell_row = row_number;
            if (const std::string_view ref = attribute(c, "r"); ref.empty()) {
                ++column;
            } else if (!cell_reference(ref, column, cell_row) || cell_row != row_number) {
                throw input_error(where + ", row " + std::to_string(row_number) + ": a damaged cell reference " +
                                  quote_value(ref));
            }
            if (column <= rec.fields.size()) {
                throw input_error(where + ", row " + std::to_string(row_number) + ": cells out of order");
            }
            rec.fields.resize(column);
            rec.kinds.resize(column, cell_kind::text);
            const std::string_view type = attribute(c, "t");
            const std::string_view value = child(c, "v").child_value();
            std::string &field = rec.fields.back();
            if (type == "s") {
                const std::optional<std::size_t> index = whole_number(value);
                if (!index || *index >= shared.size()) {
                    throw input_error(where + ", cell " + std::string(attribute(c, "r")) +
                                      ": a damaged shared string reference");
                }
                field = shared[*index];
            } else if (type == "inlineStr") {
                collect_text(child(c, "is"), field);
            } else if (type == "b") {
                field = value == "1" ? "TRUE" : "FALSE";
            } else if (type == "str" || type == "e") {
                field = unescape(value);
            } else if (!value.empty()) {
                const std::optional<std::string> number = plain_decimal(value);
                const std::optional<std::size_t> style = whole_number(attribute(c, "s"));
                if (!number) {
                    field = value;
                } else if (style && *style < date_styles.size() && date_styles[*style]) {
                    field = date_text(*number, from_1904);
                    rec.kinds.back() = cell_kind::date;
                } else {
                    field = *number;
                    rec.kinds.back() = cell_kind::number;
                }
            }
        }
        // Cells formatted but empty at the end of a row are no fields.
        while (!rec.fields.empty() && rec.fields.back().empty()) {
            rec.fields.pop_back();
            rec.kinds.pop_back();
        }
        if (rec.fields.empty()) {
            continue;
        }
        if (header && !t.header) {
            t.header = std::move(rec);
            t.width = t.header->fields.size();
            continue;
        }
        t.records.push_back(std::move(rec));
    }
    if (!header) {
        for (const auto &r : t.records) {
            t.width = std::max(t.width, r.fields.size());
        }
    }
    if (header && !t.header) {
        book.fail("sheet " + quote_value(out.name) + " is empty: it has no header row");
    }
    // A row's empty cells at its end are empty fields up to the header's width.
    const auto complete = [&](record &r) {
        const std::size_t width = std::max(r.fields.size(), t.width);
        r.fields.resize(width);
        r.kinds.resize(width, cell_kind::text);
        r.places.clear();
        for (std::size_t k = 0; k < width; ++k) {
            r.places.push_back(field_place{r.line, k + 1});
        }
    };
    if (t.header) {
        complete(*t.header);
    }
    for (auto &r : t.records) {
        complete(r);
    }
    return out;
}

} // namespace zeroset::cli
