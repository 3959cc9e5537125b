/*
 * Searches by brute force on the calling thread, sharing no scan code with buscar, so that its
 * answer can check the parallel one.
 */
#include "referencia.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

Set buscarSeq(const std::int32_t *a, std::int32_t n)
{
    if (n < 1 || n > 30) {
        std::fprintf(stderr, "buscarSeq: la cantidad de elementos %d esta fuera de 1..30\n", static_cast<int>(n));
        std::abort();
    }
    // Two shifts keep every intermediate value inside 32 bits up to n = 30.
    const std::int32_t comb32 = ((1 << (n - 1)) << 1) - 1;
    // For n = 5 the shifts give 16, then 32, and comb is 31.
    const Set comb = static_cast<Set>(comb32);
    for (Set k = 1; k <= comb; ++k) {
        // 64 bits wide, because thirty 32-bit elements can add up beyond 32 bits.
        std::int64_t suma = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            if ((k & (static_cast<Set>(1) << i)) != 0) {
                suma += a[i];
            }
        }
        if (suma == 0) {
            return k;
        }
    }
    return 0;
}
