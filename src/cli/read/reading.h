// What the reader decided about the input that no option told it: the
// answer's first line says each of these, and its JSON carries them, so that
// a reading the user did not ask for is never silent.
#pragma once

#include "amount.h"

#include <cstddef>
#include <string>

namespace zeroset::cli {

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
    // The input's encoding when it is not UTF-8 ("UTF-16LE", "Windows-1252"),
    // detected or given: the text was read converted to UTF-8. Empty for UTF-8.
    std::string encoding;
    // The header's line when title rows stand above it (found, or given by
    // --header-row); 0 when the header is the first row, or there is none.
    std::size_t header_line = 0;
};

} // namespace zeroset::cli
