// What the reader decided about the input that no option told it: the
// answer's first line says each of these, and its JSON carries them, so that
// a reading the user did not ask for is never silent.
#pragma once

#include "amount.h"
#include "date.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zeroset::cli {

// The rows that the search was narrowed to (--where, a date window, a
// group): every statement of the answer is of these rows only.
struct kept_rows {
    std::size_t kept = 0;
    std::size_t of = 0;                  // the rows read
    std::vector<std::string> conditions; // what kept them, in words: "customer is K1 or K7"
};

// How dates with slashes were read, when the date column settled it.
struct settled_dates {
    day_order order = day_order::day_first;
    std::string column; // its name, as the header has it
};

// Where the values' signs come from.
enum class sign_source {
    amount,        // each amount's own sign or parentheses
    suffix,        // a debit or credit marker after each amount: "100,00 H", "12.50 CR"
    marker_column, // a column of such markers (--sign-column)
    debit_credit,  // a debit and a credit column (--debit, --credit): debit minus credit
};

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
    // The input's encoding when it is not UTF-8 ("UTF-16LE", "Windows-1252"),
    // detected or given: the text was read converted to UTF-8. Empty for UTF-8.
    std::string encoding;
    // The header's line when title rows stand above it (found, or given by
    // --header-row); 0 when the header is the first row, or there is none.
    std::size_t header_line = 0;
    std::optional<kept_rows> kept;
    std::optional<settled_dates> dates;
    // The one currency the values name ("EUR", or a symbol such as "$" that
    // names several), or empty when they name none.
    std::string currency;
    std::vector<std::size_t> other_currency; // lines left out by --currency: in another currency
    std::vector<std::size_t> empty;          // lines left out: no amount in the amount cell
    std::vector<std::size_t> totals;         // lines left out: the total of the rows above or of all others
    sign_source signs = sign_source::amount;
    // The columns the signs come from: the marker column, or the debit and
    // the credit column; empty otherwise.
    std::vector<std::string> sign_columns;
    // Numbers of a workbook's value column read as their number format shows
    // them (733,30 €) where they store more (733.3018): how many, and the
    // first one's line. --stored-values reads what they store.
    std::size_t shown_cells = 0;
    std::size_t first_shown_line = 0;
};

} // namespace zeroset::cli
