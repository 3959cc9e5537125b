// The mask primitives of the revision this binary is built with.
#include "revision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr Set TODOS = ~Set{0};

TEST(Primitivas, TotalCombinaciones)
{
    // From n = 64 on, the expected total stays at the all-ones mask, since 2^n - 1 no longer fits
    // in a Set.
    struct {
        std::int32_t n;
        Set esperado;
    } const casos[] = {{0, 0},
                       {1, 1},
                       {2, 3},
                       {63, TODOS >> 1},
                       {64, TODOS},
                       {65, TODOS},
                       {std::numeric_limits<std::int32_t>::max(), TODOS}};
    for (const auto &caso : casos) {
        EXPECT_EQ(total_combinaciones(caso.n), caso.esperado) << "n=" << caso.n;
    }
}

#if !defined(ZEROSET_SCAN_DIRECT)

// The one full evaluation of a range: suma_subconjunto, or suma_inicial in
// the bit-scan revision.
ll suma_completa(const std::int32_t *a, std::int32_t n, Set k)
{
#if defined(ZEROSET_SCAN_BITSCAN)
    return suma_inicial(a, n, k);
#else
    return suma_subconjunto(a, n, k);
#endif
}

TEST(Primitivas, SumaCompletaSoloDeLosBitsBajoN)
{
    const std::int32_t a[] = {4, -1, 10, 1000};
    // Bits 0 to 2 give 4 - 1 + 10 = 13; the 1000 at index 3 must stay out although its bit is set.
    EXPECT_EQ(suma_completa(a, 3, TODOS), 13);
    EXPECT_EQ(suma_completa(a, 4, 0), 0);
    EXPECT_EQ(suma_completa(a, 3, Set{1} << 3), 0) << "bit 3 lies at n";
    // Bits 1 and 3 pick -1 and 1000.
    EXPECT_EQ(suma_completa(a, 4, 0b1010), 999);
    // With n = 0 no bit counts, so the null array must not be read.
    EXPECT_EQ(suma_completa(nullptr, 0, TODOS), 0);

    const std::int32_t minimos[] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::min()};
    // Three times -2^31 is -6442450944, which 32 bits cannot hold.
    EXPECT_EQ(suma_completa(minimos, 3, 7), -3 * (ll{1} << 31)) << "elements widen before they add";

    std::int32_t maximos[64];
    for (std::int32_t &x : maximos) {
        x = std::numeric_limits<std::int32_t>::max();
    }
    // The full width: bit 63 must be counted, and the sum comes close to 2^37.
    EXPECT_EQ(suma_completa(maximos, 64, TODOS), 64 * ll{std::numeric_limits<std::int32_t>::max()});
}

#endif

#if defined(ZEROSET_SCAN_INCREMENTAL)

TEST(Primitivas, ContarUnosFinales)
{
    struct {
        Set k;
        std::int32_t esperado;
    } const casos[] = {{0, 0}, {6, 0}, {5, 1}, {11, 2}, {7, 3}, {TODOS >> 1, 63}, {TODOS, 64}, {TODOS - 1, 0}};
    for (const auto &caso : casos) {
        EXPECT_EQ(contar_unos_finales(caso.k), caso.esperado) << "k=" << caso.k;
    }
}

#endif

} // namespace
