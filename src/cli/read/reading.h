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

struct reading {
    amount_style style; // the decimal mark and the decimals, and which the values settled
    std::optional<kept_rows> kept;
    std::optional<settled_dates> dates;
};

} // namespace zeroset::cli
