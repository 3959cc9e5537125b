// The sequential reference search and the subset printer of the driver.
#pragma once

#include "suma.h"

#include <cstdint>

// The smallest mask of a[0..n-1] whose elements sum to 0, or 0, found by
// trying masks 1, 2, 3, ... in order, each summed afresh. Its bound is formed
// in 32-bit arithmetic, which admits 1 <= n <= 30; any other count is rejected
// before an element is read: one line on standard error, then std::abort().
Set buscarSeq(const std::int32_t *a, std::int32_t n);

// Writes the elements that k selects among a[0..n-1] on one line of standard
// output, each followed by a blank, or "subconjunto no existe" for k = 0; when
// they do not sum to 0 it says so on standard error. Bits at n and above are
// ignored. A nonzero k with n outside 0..64 is rejected like buscarSeq's.
void mostrar(const std::int32_t *a, Set k, std::int32_t n);
