// What the reader decided about the input that no option told it: the
// answer's first line says each of these, and its JSON carries them, so that
// a reading the user did not ask for is never silent.
#pragma once

#include "amount.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zeroset::cli {

// Where the values' signs come from.
enum class sign_source {
    amount,        // each amount's own sign or parentheses
    suffix,        // a debit or credit marker after each amount: "100,00 H", "12.50 CR"
    marker_column, // a column of such markers (--sign-column)
    debit_credit,  // a debit and a credit column (--debit, --credit): debit minus credit
};

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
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
};

} // namespace zeroset::cli
