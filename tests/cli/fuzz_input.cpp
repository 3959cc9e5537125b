// Reading values from any bytes: either rows that reproduce their own text, or
// an input_error with a place, never a crash, a leak or undefined behaviour.
#include "amount.h"
#include "input.h"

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
// the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned mode = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const int decimals = static_cast<int>(mode % 4U);
    try {
        std::vector<zeroset::cli::row> rows;
        if ((mode & 0x10U) != 0) {
            zeroset::cli::csv_columns columns;
            columns.value = (mode & 0x20U) != 0 ? "2" : "amount";
            if ((mode & 0x40U) != 0) {
                columns.label = "1";
            }
            rows = zeroset::cli::read_csv(text, "fuzz.csv", columns, decimals);
        } else {
            rows = zeroset::cli::read_plain(text, "fuzz.txt", decimals);
        }
        for (const auto &r : rows) {
            check(r.line >= 1 && r.column >= 1);
            // The value is its text, exactly: parse and format agree.
            check(zeroset::cli::parse_amount(r.text, decimals) == r.value);
            check(zeroset::cli::parse_amount(zeroset::cli::format_amount(r.value, decimals), decimals) == r.value);
        }
    } catch (const zeroset::cli::input_error &e) {
        // Every rejection starts with its file name and a place.
        const std::string_view what = e.what();
        check(what.rfind("fuzz.", 0) == 0 && what.find(": ") != std::string_view::npos);
    }
    return 0;
}
