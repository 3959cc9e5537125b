// Reading values from any bytes: either rows whose values are their own text,
// or an input_error with a place, never a crash, a leak or undefined behaviour.
#include "amount.h"
#include "input.h"
#include "workbook.h"
#include "xls_formats.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

// The first byte chooses the reader, the decimals and the columns; the rest is
// the input. Bit 3 leaves the decimals to the column; bit 7 reads a workbook
// (a seed stored without compression keeps its XML in reach).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned mode = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    // An old .xls workbook's cells are read by libfreexl, which is built
    // without these checkers and runs in a process of its own, out of reach;
    // its number formats are read here.
    if (text.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        for (const auto &[place, format] : zeroset::cli::xls_cell_formats(text, "Ledger")) {
            check(place.second < (1U << 16U) && (format.code.empty() || format.code.size() < (1U << 18U)));
        }
        return 0;
    }
    zeroset::cli::amount_options given;
    if ((mode & 0x08U) == 0) {
        given.decimals = static_cast<int>(mode % 4U);
    }
    try {
        std::vector<zeroset::cli::row> rows;
        zeroset::cli::value_column column{"fuzz.txt", "", true};
        if ((mode & 0x90U) != 0) {
            zeroset::cli::csv_columns columns;
            columns.value = (mode & 0x20U) != 0 ? "2" : "amount";
            if ((mode & 0x40U) != 0) {
                columns.labels = {"1"};
            }
            zeroset::cli::sheet book;
            if ((mode & 0x80U) != 0) {
                book = zeroset::cli::read_workbook(text, "fuzz.xlsx", {});
            } else {
                book.rows = zeroset::cli::read_csv_table(text, "fuzz.csv", {});
            }
            zeroset::cli::table &t = book.rows;
            const zeroset::cli::selection chosen = zeroset::cli::select_columns(t, "fuzz.csv", columns);
            zeroset::cli::reading read;
            zeroset::cli::settle_value_cells(book, chosen.value, "fuzz.csv", read);
            rows = zeroset::cli::table_rows(t, "fuzz.csv", chosen);
            column = zeroset::cli::value_column{"fuzz.csv", zeroset::cli::column_description(t, chosen.value), false};
        } else {
            rows = zeroset::cli::read_plain_rows(text, "fuzz.txt");
        }
        std::int64_t target = 0;
        const zeroset::cli::amount_style style = zeroset::cli::read_values(rows, column, "0", given, target);
        check(target == 0);
        for (const auto &r : rows) {
            check(r.line >= 1 && r.column >= 1);
            // The value is its text, exactly, with the column's own mark.
            check(r.stored_number || zeroset::cli::read_amount(r.text, style.mark, style.decimals) == r.value);
            check(zeroset::cli::amount_reads_as(r.text, style.decimals, r.value));
            check(zeroset::cli::parse_amount(zeroset::cli::format_amount(r.value, style.decimals), style.decimals) ==
                  r.value);
        }
    } catch (const zeroset::cli::input_error &e) {
        // Every rejection starts with its file name and a place.
        const std::string_view what = e.what();
        check(what.rfind("fuzz.", 0) == 0 && what.find(": ") != std::string_view::npos);
    }
    return 0;
}
