// What the reader decided about the input that no option told it: the
// answer's first line says each of these, and its JSON carries them, so that
// a reading the user did not ask for is never silent.
#pragma once

#include "amount.h"

#include <cstddef>

namespace zeroset::cli {

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
    // Numbers of a workbook's value column read as their number format shows
    // them (733,30 €) where they store more (733.3018): how many, and the
    // first one's line. --stored-values reads what they store.
    std::size_t shown_cells = 0;
    std::size_t first_shown_line = 0;
};

} // namespace zeroset::cli
