// Reading values from any bytes: either rows whose values are their own text,
// or an input_error with a place, never a crash, a leak or undefined behaviour.
#include "amount.h"
#include "encoding.h"
#include "header.h"
#include "input.h"
#include "ledger.h"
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
// (a seed stored without compression keeps its XML in reach); bit 2 has the
// text's encoding detected and converted first, and reads what the rows mean
// too (ledger.h), column 1 giving the signs of a table, and bits 0 and 1 then
// also keep EUR rows only and refuse rows with no amount.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned mode = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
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
        if ((mode & 0x04U) != 0 && (mode & 0x80U) == 0) {
            const std::string encoding = zeroset::cli::decode_text(text, "fuzz.txt", "");
            // What --mark writes back reads as the same text.
            if (!encoding.empty()) {
                std::string again = zeroset::cli::encode_text(text, encoding, "fuzz.txt");
                check(zeroset::cli::decode_text(again, "fuzz.txt", encoding) == encoding && again == text);
            }
        }
        std::vector<zeroset::cli::row> rows;
        zeroset::cli::value_column column{"fuzz.txt", "", true};
        zeroset::cli::ledger_layout layout;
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
            (void)zeroset::cli::place_header(t, "fuzz.csv", std::nullopt);
            const zeroset::cli::selection chosen = zeroset::cli::select_columns(t, "fuzz.csv", columns);
            zeroset::cli::reading shown;
            zeroset::cli::settle_value_cells(book, chosen.value, "fuzz.csv", shown);
            layout.table = t.width > 1;
            layout.value_field = chosen.value;
            if (t.width > 1 && chosen.value != 0) {
                layout.signs = (mode & 0x40U) != 0 ? zeroset::cli::sign_source::debit_credit
                                                   : zeroset::cli::sign_source::marker_column;
                layout.sign = zeroset::cli::column_beside(t, 0);
            }
            rows = zeroset::cli::table_rows(t, "fuzz.csv", chosen);
            column = zeroset::cli::value_column{"fuzz.csv", zeroset::cli::column_description(t, chosen.value), false};
        } else {
            rows = zeroset::cli::read_plain_rows(text, "fuzz.txt");
        }
        std::int64_t target = 0;
        if ((mode & 0x04U) != 0) {
            // Every row is read or left out, in order, and each one left out is said.
            const std::size_t count = rows.size();
            std::vector<zeroset::cli::row> left_out;
            zeroset::cli::ledger_options options;
            if ((mode & 0x01U) != 0) {
                options.currency = "EUR";
            }
            options.strict = (mode & 0x02U) != 0;
            zeroset::cli::reading read;
            zeroset::cli::read_ledger(rows, left_out, column, layout, "0", given, options, target, read);
            check(rows.size() + left_out.size() == count);
            check(read.empty.size() + read.totals.size() + read.other_currency.size() == left_out.size());
            for (std::size_t k = 1; k < rows.size(); ++k) {
                check(rows[k - 1].line < rows[k].line);
            }
            return 0;
        }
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
    } catch (const zeroset::cli::target_error &) {
        // A marker or currency never makes "0" a target of another currency.
        check(false);
    } catch (const zeroset::cli::input_error &e) {
        // Every rejection starts with its file name and a place.
        const std::string_view what = e.what();
        check(what.rfind("fuzz.", 0) == 0 && what.find(": ") != std::string_view::npos);
    }
    return 0;
}
