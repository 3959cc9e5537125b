// What the reader decided about the input that no option told it: the
// answer's first line says each of these, and its JSON carries them, so that
// a reading the user did not ask for is never silent.
#pragma once

#include "amount.h"

namespace zeroset::cli {

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
};

} // namespace zeroset::cli
