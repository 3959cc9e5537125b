/*
 * Prints a subset while adding it up again; a nonzero sum is reported on standard error but does
 * not end the process.
 */
#include "referencia.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void mostrar(const std::int32_t *a, Set k, std::int32_t n)
{
    // Handled before the count check, so k = 0 is accepted with any n.
    if (k == 0) {
        std::printf("subconjunto no existe\n");
        return;
    }
    // Beyond 64 the shift below would exceed the mask's width.
    if (n < 0 || n > 64) {
        std::fprintf(stderr, "mostrar: la cantidad de elementos %d esta fuera de 0..64\n", static_cast<int>(n));
        std::abort();
    }
    std::int64_t suma = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if ((k & (static_cast<Set>(1) << i)) != 0) {
            std::printf("%d ", static_cast<int>(a[i]));
            suma += a[i];
        }
    }
    if (suma != 0) {
        std::fprintf(stderr, "El subconjunto suma %lld, no 0\n", static_cast<long long>(suma));
    }
    std::printf("\n");
}
