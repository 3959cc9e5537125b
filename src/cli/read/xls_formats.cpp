#include "xls_formats.h"

#include "text.h"
#include "workbook.h"

#include <optional>
#include <vector>

namespace zeroset::cli {

namespace {

// Any read beyond the data ends the search for formats.
struct truncated {};

std::uint32_t u16(std::string_view d, std::size_t at)
{
    if (at + 2 > d.size()) {
        throw truncated{};
    }
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8U);
}

std::uint32_t u32(std::string_view d, std::size_t at)
{
    return u16(d, at) | (u16(d, at + 2) << 16U);
}

// The characters of a BIFF8 string from `at`, `count` of them, after its
// flags byte: one byte each (Latin-1) or UTF-16.
std::string characters(std::string_view d, std::size_t at, std::size_t count, bool wide)
{
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
        append_utf8(out, wide ? u16(d, at + 2 * k) : u16(d, at + k) & 0xFFU);
    }
    return out;
}

// An OLE2 compound file's streams, by the chains of its sector tables.
class compound_file {
  public:
    explicit compound_file(std::string_view data) : data_(data)
    {
        // Sectors of 512 or 4096 bytes, mini sectors of 64.
        const std::uint32_t shift = u16(data, 0x1E);
        if ((shift != 9 && shift != 12) || u16(data, 0x20) != 6) {
            throw truncated{};
        }
        sector_ = std::size_t{1} << shift;
        cutoff_ = u32(data, 0x38);
        // The sectors of the allocation table: 109 in the header, the rest in a chain.
        std::vector<std::uint32_t> table_sectors;
        for (std::size_t k = 0; k < 109; ++k) {
            table_sectors.push_back(u32(data, 0x4C + 4 * k));
        }
        // No table is longer than the file has sectors: a chain or a count
        // beyond that is a damaged (or looping) one.
        const std::size_t sectors = data.size() / sector_ + 1;
        std::uint32_t more = u32(data, 0x44);
        for (std::size_t n = std::min<std::size_t>(u32(data, 0x48), sectors); n > 0 && more < max_sector; --n) {
            const std::size_t at = offset(more);
            for (std::size_t k = 0; k + 1 < sector_ / 4; ++k) {
                table_sectors.push_back(u32(data, at + 4 * k));
            }
            more = u32(data, at + sector_ - 4);
        }
        for (const std::uint32_t s : table_sectors) {
            if (s >= max_sector || fat_.size() > sectors) {
                continue;
            }
            for (std::size_t k = 0; k < sector_ / 4; ++k) {
                fat_.push_back(u32(data, offset(s) + 4 * k));
            }
        }
        directory_ = chain(
            u32(data, 0x30), fat_, sector_, [&](std::uint32_t s) { return offset(s); }, data_);
        const std::string mini_table = chain(
            u32(data, 0x3C), fat_, sector_, [&](std::uint32_t s) { return offset(s); }, data_);
        for (std::size_t k = 0; k + 4 <= mini_table.size(); k += 4) {
            mini_fat_.push_back(u32(mini_table, k));
        }
    }

    // The stream named `wanted` (ASCII), or nullopt.
    std::optional<std::string> stream(std::string_view wanted)
    {
        std::optional<std::string> mini_stream;
        for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
            const std::size_t length = std::min<std::size_t>(u16(directory_, at + 64), 64);
            // The name's length in bytes counts its closing null.
            const std::size_t chars = length >= 2 ? length / 2 - 1 : 0;
            std::string name;
            for (std::size_t k = 0; k < chars; ++k) {
                name += static_cast<char>(u16(directory_, at + 2 * k) & 0xFFU);
            }
            const unsigned type = u16(directory_, at + 66) & 0xFFU;
            const std::uint32_t start = u32(directory_, at + 116);
            const std::uint32_t size = u32(directory_, at + 120);
            if (type == 5) {
                mini_stream = chain(
                    start, fat_, sector_, [&](std::uint32_t s) { return offset(s); }, data_);
            } else if (type == 2 && name == wanted) {
                std::string content;
                if (size < cutoff_ && mini_stream) {
                    const std::string_view mini = *mini_stream;
                    content = chain(
                        start, mini_fat_, mini_sector_, [&](std::uint32_t s) { return std::size_t{s} * mini_sector_; },
                        mini);
                } else {
                    content = chain(
                        start, fat_, sector_, [&](std::uint32_t s) { return offset(s); }, data_);
                }
                if (content.size() < size) {
                    throw truncated{};
                }
                content.resize(size);
                return content;
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::uint32_t max_sector = 0xFFFFFFFAU;

    [[nodiscard]] std::size_t offset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_; }

    // The sectors of a chain from `start`, in order; a chain longer than its
    // table (a loop) ends the search.
    template <typename Offset>
    static std::string chain(std::uint32_t start, const std::vector<std::uint32_t> &table, std::size_t size,
                             Offset offset_of, std::string_view from)
    {
        std::string out;
        std::size_t steps = 0;
        for (std::uint32_t s = start; s < max_sector; s = table[s]) {
            if (s >= table.size() || ++steps > table.size()) {
                throw truncated{};
            }
            const std::size_t at = offset_of(s);
            if (at + size > from.size()) {
                // The last sector of a file may be cut short.
                out.append(from.substr(std::min(at, from.size())));
                break;
            }
            out.append(from.substr(at, size));
        }
        return out;
    }

    std::string_view data_;
    std::size_t sector_ = 512;
    std::size_t mini_sector_ = 64;
    std::uint32_t cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::string directory_;
};

// BIFF8 records.
constexpr std::uint32_t eof_record = 0x000A;
constexpr std::uint32_t format_record = 0x041E;
constexpr std::uint32_t xf_record = 0x00E0;
constexpr std::uint32_t sheet_record = 0x0085;
constexpr std::uint32_t number_record = 0x0203;
constexpr std::uint32_t rk_record = 0x027E;
constexpr std::uint32_t mulrk_record = 0x00BD;
constexpr std::uint32_t formula_record = 0x0006;

// Calls visit(type, body, length) for each record of a BIFF8 stream from
// `at` up to its end-of-file record.
template <typename Visit> void for_each_record(std::string_view book, std::size_t at, Visit visit)
{
    while (at + 4 <= book.size()) {
        const std::uint32_t type = u16(book, at);
        const std::size_t length = u16(book, at + 2);
        const std::size_t body = at + 4;
        at = body + length;
        if (type == eof_record) {
            return;
        }
        visit(type, body, length);
    }
}

} // namespace

std::map<std::pair<std::uint32_t, std::uint32_t>, xls_format> xls_cell_formats(std::string_view data,
                                                                               std::string_view sheet)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, xls_format> out;
    try {
        compound_file file(data);
        std::optional<std::string> found = file.stream("Workbook");
        if (!found) {
            return out;
        }
        const std::string_view book = *found;
        std::map<unsigned, std::string> codes;
        std::vector<unsigned> xf_formats;
        std::optional<std::size_t> sheet_at;
        for_each_record(book, 0, [&](std::uint32_t type, std::size_t body, std::size_t) {
            if (type == format_record) {
                const std::size_t count = u16(book, body + 2);
                const unsigned flags = u16(book, body + 4) & 0xFFU;
                std::size_t chars = body + 5;
                chars += (flags & 0x08U) != 0 ? 2 : 0;
                chars += (flags & 0x04U) != 0 ? 4 : 0;
                codes[u16(book, body)] = characters(book, chars, count, (flags & 0x01U) != 0);
            } else if (type == xf_record) {
                xf_formats.push_back(u16(book, body + 2));
            } else if (type == sheet_record) {
                const std::size_t count = u16(book, body + 6) & 0xFFU;
                const unsigned flags = u16(book, body + 7) & 0xFFU;
                if (characters(book, body + 8, count, (flags & 0x01U) != 0) == sheet) {
                    sheet_at = u32(book, body);
                }
            }
        });
        if (!sheet_at) {
            return out;
        }
        const auto note = [&](std::uint32_t row, std::uint32_t column, std::uint32_t xf) {
            if (xf < xf_formats.size()) {
                const unsigned id = xf_formats[xf];
                const auto code = codes.find(id);
                out[{row, column}] = xls_format{id, code == codes.end() ? std::string() : code->second};
            }
        };
        for_each_record(book, *sheet_at, [&](std::uint32_t type, std::size_t body, std::size_t length) {
            if (type == number_record || type == rk_record || type == formula_record) {
                note(u16(book, body), u16(book, body + 2), u16(book, body + 4));
            } else if (type == mulrk_record && length >= 6) {
                const std::uint32_t row = u16(book, body);
                const std::uint32_t first = u16(book, body + 2);
                for (std::size_t k = 0; 4 + 6 * (k + 1) <= length; ++k) {
                    note(row, first + static_cast<std::uint32_t>(k), u16(book, body + 4 + 6 * k));
                }
            }
        });
    } catch (const truncated &) {
        out.clear();
    }
    return out;
}

} // namespace zeroset::cli
