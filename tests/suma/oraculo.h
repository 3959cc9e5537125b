// An independent brute force for the search tests: masks in ascending order,
// each summed bit by bit in 64 bits, first zero sum wins.
#pragma once

#include "suma.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prueba {

inline Set oraculo(const std::vector<std::int32_t> &a)
{
    const std::size_t n = a.size();
    if (n == 0) {
        return 0;
    }
    const Set ultimo = n >= 64 ? ~Set{0} : (Set{1} << n) - 1;
    for (Set k = 1;; ++k) {
        std::int64_t suma = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (((k >> i) & 1U) != 0) {
                suma += a[i];
            }
        }
        if (suma == 0) {
            return k;
        }
        if (k == ultimo) {
            return 0;
        }
    }
}

inline std::vector<std::int64_t> prefijos(const std::vector<std::int32_t> &a)
{
    std::vector<std::int64_t> prefix(a.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        prefix[i + 1] = prefix[i] + a[i];
    }
    return prefix;
}

} // namespace prueba
