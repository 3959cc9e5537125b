// The sequential reference and the subset printer.
#include "oraculo.h"
#include "referencia.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t MIN32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t MAX32 = std::numeric_limits<std::int32_t>::max();

struct Impresion {
    std::string salida;
    std::string errores;
};

// Runs mostrar with both streams captured, so the listing and the notice can be compared apart.
// GoogleTest allows one capture per stream at a time, so each capture must be closed by its
// matching Get call before the next begins.
Impresion imprimir(const std::int32_t *a, Set k, std::int32_t n)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mostrar(a, k, n);
    Impresion impresion;
    impresion.errores = testing::internal::GetCapturedStderr();
    impresion.salida = testing::internal::GetCapturedStdout();
    return impresion;
}

// k may have bits at n or above, which must neither print nor add to the sum.
struct CasoMostrar {
    const char *nombre;
    std::vector<std::int32_t> a;
    Set k;
    std::int32_t n;
    const char *salida;
    const char *errores;
};

// GoogleTest finds this overload by argument lookup and names the case in its messages with it.
void PrintTo(const CasoMostrar &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Mostrar : public testing::TestWithParam<CasoMostrar> {};

TEST_P(Mostrar, EscribeLosElementosYAvisaSiNoSumanCero)
{
    const CasoMostrar &caso = GetParam();
    const Impresion impresion = imprimir(caso.a.data(), caso.k, caso.n);
    EXPECT_EQ(impresion.salida, caso.salida);
    EXPECT_EQ(impresion.errores, caso.errores);
}

// Each element is followed by a space, the last one too, and then a newline. Mask 14 is 0b1110, so
// it picks indices 1 to 3: -3 - 2 + 5 = 0, and no notice is due. Two minima add up to -2^32, which
// a 32-bit sum would take for zero and so lose the notice.
INSTANTIATE_TEST_SUITE_P(
    Tabla, Mostrar,
    testing::Values(
        CasoMostrar{"enunciado", {-7, -3, -2, 5, 8}, 14, 5, "-3 -2 5 \n", ""},
        CasoMostrar{"suma_no_cero", {5, 3}, 3, 2, "5 3 \n", "El subconjunto suma 8, no 0\n"},
        // Only three elements exist: bits 3 and 4 must not be read.
        CasoMostrar{"bits_en_n_y_mas_arriba", {1, 2, 3}, 0b11000, 3, "\n", ""},
        CasoMostrar{"sin_elementos", {}, 5, 0, "\n", ""},
        CasoMostrar{"minimo_entero", {MIN32, MAX32}, 1, 2, "-2147483648 \n", "El subconjunto suma -2147483648, no 0\n"},
        CasoMostrar{"suma_fuera_de_32_bits",
                    {MIN32, MIN32},
                    3,
                    2,
                    "-2147483648 -2147483648 \n",
                    "El subconjunto suma -4294967296, no 0\n"},
        CasoMostrar{"extremos_que_se_cancelan", {MAX32, MIN32, 1}, 7, 3, "2147483647 -2147483648 1 \n", ""}),
    [](const testing::TestParamInfo<CasoMostrar> &info) { return std::string(info.param.nombre); });

// The empty mask is answered before the count is checked: 1000 would otherwise be refused as
// outside 0..64.
TEST(MostrarVacio, SoloElAvisoSinMirarArregloNiCantidad)
{
    const Impresion impresion = imprimir(nullptr, 0, 1000);
    EXPECT_EQ(impresion.salida, "subconjunto no existe\n");
    EXPECT_EQ(impresion.errores, "");
}

TEST(MostrarDeathTest, RechazaCantidadesFueraDeRango)
{
    // The threadsafe style runs the test binary anew for each death check instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::int32_t a[1] = {0};
    // The mask is 1 because an empty one returns before the range check. The expected text is a
    // regular expression, hence the escaped dots.
    EXPECT_DEATH(mostrar(a, 1, 65), "mostrar: la cantidad de elementos 65 esta fuera de 0\\.\\.64");
    EXPECT_DEATH(mostrar(a, 1, -1), "mostrar: la cantidad de elementos -1 esta fuera de 0\\.\\.64");
}

// An esperado of 0 means that no nonempty subset sums to zero.
struct CasoSeq {
    std::vector<std::int32_t> a;
    Set esperado;
};

TEST(BuscarSeq, DaLaMenorMascaraQueSumaCero)
{
    // The zero at index 0 makes mask 1 the answer, so a search in ascending order need not go
    // through the 2^30 masks.
    std::vector<std::int32_t> treinta(30, 1);
    treinta[0] = 0;
    const CasoSeq casos[] = {
        {{0}, 1},
        {{7}, 0},
        {{4, 0}, 2},
        {{1, 2, -3, 5, -5}, 7}, // three elements at 7, not the pair at 24
        {{5, -5, 0}, 3},
        {{-7, -3, -2, 5, 8}, 14},
        {{MIN32, MIN32}, 0}, // a 32-bit sum would wrap to zero
        {{MAX32, MIN32, 1}, 7},
        {treinta, 1}, // the largest count it admits
    };
    for (const CasoSeq &caso : casos) {
        EXPECT_EQ(buscarSeq(caso.a.data(), static_cast<std::int32_t>(caso.a.size())), caso.esperado)
            << "n=" << caso.a.size();
    }
}

TEST(BuscarSeq, IgualAlOraculo)
{
    // A fixed seed: every run checks the same arrays.
    std::mt19937_64 gen(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<std::int32_t> valor(-40, 40);
    // At 16 elements the oracle tries at most 65535 masks, which keeps the comparison quick.
    for (std::int32_t n = 1; n <= 16; ++n) {
        // Even rounds draw small values, where zero sums are common. Odd rounds draw odd
        // multiples, so only subsets of an even number of elements can cancel; the largest, 81 *
        // 1000003, still fits in 32 bits.
        for (std::int32_t vez = 0; vez < 4; ++vez) {
            std::vector<std::int32_t> a;
            a.reserve(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) {
                // Odd multiples of a large step make a zero sum rare.
                a.push_back(vez % 2 == 0 ? valor(gen) : (2 * valor(gen) + 1) * 1000003);
            }
            EXPECT_EQ(buscarSeq(a.data(), n), prueba::oraculo(a)) << "n=" << n << " vez=" << vez;
        }
    }
}

// The array is null throughout, so the count must be refused before any element is read.
TEST(BuscarSeqDeathTest, RechazaCantidadesFueraDe1a30)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(buscarSeq(nullptr, 0), "buscarSeq: la cantidad de elementos 0 esta fuera de 1\\.\\.30");
    EXPECT_DEATH(buscarSeq(nullptr, 31), "buscarSeq: la cantidad de elementos 31 esta fuera de 1\\.\\.30");
    EXPECT_DEATH(buscarSeq(nullptr, -1), "fuera de 1\\.\\.30");
    EXPECT_DEATH(buscarSeq(nullptr, MAX32), "fuera de 1\\.\\.30");
}

} // namespace
