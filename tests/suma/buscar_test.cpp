// buscar as the driver sees it, for the revision this binary is built with.
#include "hilos.h"
#include "oraculo.h"
#include "revision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using prueba::oraculo;

constexpr std::int32_t MIN32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t MAX32 = std::numeric_limits<std::int32_t>::max();

std::string describir(const std::vector<std::int32_t> &a)
{
    std::ostringstream texto;
    texto << "n=" << a.size() << ":";
    for (const std::int32_t x : a) {
        texto << ' ' << x;
    }
    return texto.str();
}

Set buscar_en(const std::vector<std::int32_t> &a)
{
    return buscar(a.data(), static_cast<std::int32_t>(a.size()));
}

// Elements within [-cota, cota], salted with the values where faults hide:
// zeros, the 32-bit extremes, repeats and exact negations of earlier ones.
std::vector<std::int32_t> aleatorio(std::mt19937_64 &gen, std::int32_t n, std::int32_t cota)
{
    std::uniform_int_distribution<std::int32_t> valor(-cota, cota);
    std::uniform_int_distribution<std::int32_t> especie(0, 15);
    std::vector<std::int32_t> a;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t x = valor(gen);
        const std::int32_t e = especie(gen);
        if (e == 0) {
            x = 0;
        } else if (e == 1) {
            x = MIN32;
        } else if (e == 2) {
            x = MAX32;
        } else if (e <= 4 && !a.empty()) {
            std::uniform_int_distribution<std::size_t> previo(0, a.size() - 1);
            const std::int32_t y = a[previo(gen)];
            x = (e == 3 || y == MIN32) ? y : -y;
        }
        a.push_back(x);
    }
    return a;
}

TEST(Buscar, IgualAlOraculoEnArreglosAleatorios)
{
    // Small bounds make zero sums common and early; the full 32-bit range
    // makes them rare, so most of those searches scan every mask.
    const std::int32_t cotas[] = {3, 1000, MAX32};
    for (std::uint64_t semilla = 1; semilla <= 2; ++semilla) {
        std::mt19937_64 gen(semilla);
        for (std::int32_t n = 0; n <= 20; ++n) {
            for (const std::int32_t cota : cotas) {
                const std::vector<std::int32_t> a = aleatorio(gen, n, cota);
                SCOPED_TRACE(describir(a));
                ASSERT_EQ(buscar_en(a), oraculo(a));
            }
        }
    }
}

struct Caso {
    const char *nombre;
    std::vector<std::int32_t> a;
    Set esperado;
};

void PrintTo(const Caso &caso, std::ostream *os)
{
    *os << caso.nombre << " (" << describir(caso.a) << ")";
}

class BuscarCasos : public testing::TestWithParam<Caso> {};

TEST_P(BuscarCasos, DaLaMenorMascara)
{
    const Caso &caso = GetParam();
    EXPECT_EQ(oraculo(caso.a), caso.esperado) << "the oracle itself disagrees";
    EXPECT_EQ(buscar_en(caso.a), caso.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, BuscarCasos,
    testing::Values(Caso{"vacio", {}, 0}, Caso{"un_cero", {0}, 1}, Caso{"un_no_cero", {7}, 0},
                    // Smallest mask, not fewest elements: 3 beats the lone zero at 4.
                    Caso{"menor_no_mas_corto", {5, -5, 0}, 3}, Caso{"dos_parejas", {1, -1, 2, -2}, 3},
                    Caso{"enunciado", {-7, -3, -2, 5, 8}, 14}, Caso{"cero_solo", {4, 0}, 2},
                    Caso{"cero_tras_prefijo_sin_solucion", {3, 9, 27, 0}, 8},
                    Caso{"cero_tras_prefijo_con_solucion", {3, -3, 27, 0}, 3},
                    // Sums that a 32-bit accumulator would wrap to zero.
                    Caso{"dos_minimos", {MIN32, MIN32}, 0}, Caso{"dos_maximos_y_dos", {MAX32, MAX32, 2}, 0},
                    Caso{"extremos_que_se_cancelan", {MAX32, MIN32, 1}, 7},
                    Caso{"cancelacion_fuera_de_32_bits", {MAX32, MAX32, MIN32, MIN32, 2}, 31},
                    // The only hit lies in the range of worker 6 of 8.
                    Caso{"acierto_en_un_trabajador_tardio", {1, 2, 4, 8, 16, 32, 64, 128, 256, -257}, 769}),
    [](const testing::TestParamInfo<Caso> &info) { return std::string(info.param.nombre); });

TEST(Buscar, SinElementosNoLeeElArreglo)
{
    EXPECT_EQ(buscar(nullptr, 0), 0U);
}

TEST(BuscarDeathTest, RechazaCantidadesFueraDeRangoSinLeer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(buscar(nullptr, -1), "buscar: la cantidad de elementos -1 esta fuera de 0\\.\\.64");
    EXPECT_DEATH(buscar(nullptr, 65), "buscar: la cantidad de elementos 65 esta fuera de 0\\.\\.64");
    EXPECT_DEATH(buscar(nullptr, MIN32), "fuera de 0\\.\\.64");
    EXPECT_DEATH(buscar(nullptr, MAX32), "fuera de 0\\.\\.64");
}

// The partition, seen through a worker that only writes down its range.
struct ArgsAnotados {
    Set inicio;
    Set fin;
    Set encontrado;
};

struct Tramo {
    Set inicio;
    Set fin;
    bool operator==(const Tramo &) const = default;
};

std::atomic<std::int32_t> anotados{0};
Tramo tramos[16];

void *anotar(void *ptr)
{
    auto *args = static_cast<ArgsAnotados *>(ptr);
    tramos[anotados.fetch_add(1)] = Tramo{args->inicio, args->fin};
    args->encontrado = args->fin < args->inicio ? 0 : args->fin;
    return nullptr;
}

std::vector<Tramo> repartir(std::int32_t n)
{
    anotados = 0;
    const Set mejor = buscar_en_paralelo<ArgsAnotados, anotar>(ArgsAnotados{0, 0, 0}, total_combinaciones(n));
    std::vector<Tramo> vistos(tramos, tramos + anotados.load());
    std::sort(vistos.begin(), vistos.end(), [](const Tramo &x, const Tramo &y) {
        return x.inicio != y.inicio ? x.inicio < y.inicio : x.fin < y.fin;
    });
    // Each worker answered the end of its range: the smallest is worker 0's.
    EXPECT_EQ(mejor, vistos.empty() || vistos[0].fin < vistos[0].inicio ? 0 : vistos[0].fin);
    return vistos;
}

TEST(Particion, CubreLasMascarasEnOchoTramosOrdenados)
{
    EXPECT_EQ(repartir(0), std::vector<Tramo>(8, Tramo{1, 0}));

    std::vector<Tramo> uno{{1, 1}};
    uno.insert(uno.end(), 7, Tramo{2, 1});
    EXPECT_EQ(repartir(1), uno);

    std::vector<Tramo> dos{{1, 1}, {2, 2}, {3, 3}};
    dos.insert(dos.end(), 5, Tramo{4, 3});
    EXPECT_EQ(repartir(2), dos);

    EXPECT_EQ(repartir(3), (std::vector<Tramo>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 7}}));
    EXPECT_EQ(repartir(4), (std::vector<Tramo>{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 15}}));
    EXPECT_EQ(repartir(5),
              (std::vector<Tramo>{{1, 4}, {5, 8}, {9, 12}, {13, 16}, {17, 20}, {21, 24}, {25, 28}, {29, 31}}));

    const Set octavo = Set{1} << 61;
    std::vector<Tramo> sesenta_y_cuatro;
    for (Set t = 0; t < 7; ++t) {
        sesenta_y_cuatro.push_back(Tramo{t * octavo + 1, (t + 1) * octavo});
    }
    sesenta_y_cuatro.push_back(Tramo{7 * octavo + 1, ~Set{0}});
    EXPECT_EQ(repartir(64), sesenta_y_cuatro);
}

// The thread start fails at one worker index: the workers already started
// are joined and the whole space is scanned on the calling thread. The arrays
// put their only answer at each end of that scan and strictly inside it.
struct CasoRespaldo {
    const char *nombre;
    std::vector<std::int32_t> a;
    Set esperado;
};

void PrintTo(const CasoRespaldo &caso, std::ostream *os)
{
    *os << caso.nombre << " (" << describir(caso.a) << ")";
}

const CasoRespaldo CASOS_RESPALDO[] = {
    // Element 0 alone sums to 0 and every other subset is positive.
    {"solo_la_primera", {0, 1, 2, 4, 8, 16, 32, 64, 128, 256}, 1},
    // -511 cancels only with all nine powers of two: the last mask, 1023.
    {"solo_la_ultima", {1, 2, 4, 8, 16, 32, 64, 128, 256, -511}, 1023},
    {"solo_una_interior", {1, 2, 4, 8, 16, 32, 64, 128, 256, -257}, 769},
    // One mask, at once first and last, and seven empty ranges.
    {"espacio_de_una_mascara", {0}, 1},
};

class Respaldo : public testing::TestWithParam<std::tuple<CasoRespaldo, std::int32_t>> {
  protected:
    void TearDown() override { hilos::preparar(-1); }
};

TEST_P(Respaldo, MismaRespuestaYTodosUnidos)
{
    const auto &[caso, falla] = GetParam();
    EXPECT_EQ(oraculo(caso.a), caso.esperado) << "the oracle itself disagrees";
    hilos::preparar(falla);
    const Set k = buscar_en(caso.a);
    const hilos::Registro r = hilos::registro();
    EXPECT_EQ(k, caso.esperado);
    EXPECT_EQ(r.intentos, falla + 1) << "no start may follow the failed one";
    ASSERT_EQ(r.creados, falla);
    ASSERT_EQ(r.unidos, falla);
    for (std::int32_t t = 0; t < falla; ++t) {
        EXPECT_NE(pthread_equal(r.creado[t], r.unido[t]), 0) << "worker " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(CadaTrabajador, Respaldo,
                         testing::Combine(testing::ValuesIn(CASOS_RESPALDO), testing::Range(0, 8)),
                         [](const testing::TestParamInfo<Respaldo::ParamType> &info) {
                             return std::string(std::get<0>(info.param).nombre) + "_falla_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Hilos, SinFallasOchoTrabajadoresCreadosYUnidosEnOrden)
{
    hilos::preparar(-1);
    const std::vector<std::int32_t> a{1, 2, 4, 8, 16, 32, 64, 128, 256, -257};
    EXPECT_EQ(buscar_en(a), 769U);
    const hilos::Registro r = hilos::registro();
    ASSERT_EQ(r.creados, 8);
    ASSERT_EQ(r.unidos, 8);
    for (std::int32_t t = 0; t < 8; ++t) {
        EXPECT_NE(pthread_equal(r.creado[t], r.unido[t]), 0) << "worker " << t;
    }
}

} // namespace
