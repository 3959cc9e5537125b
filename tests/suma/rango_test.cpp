// The range scan of the revision this binary is built with, at its edges.
#include "oraculo.h"
#include "revision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using prueba::escanear;
using prueba::prefijos;

constexpr Set TODOS = ~Set{0};

struct CasoRango {
    const char *nombre;
    std::vector<std::int32_t> a;
    Set inicio;
    Set fin;
    Set esperado;
};

void PrintTo(const CasoRango &caso, std::ostream *os)
{
    *os << caso.nombre << " [" << caso.inicio << ", " << caso.fin << "]";
}

class Rango : public testing::TestWithParam<CasoRango> {};

TEST_P(Rango, DaElPrimerAciertoDelTramo)
{
    const CasoRango &caso = GetParam();
    const std::vector<std::int64_t> prefix = prefijos(caso.a);
    EXPECT_EQ(escanear(caso.a.data(), prefix.data(), static_cast<std::int32_t>(caso.a.size()), caso.inicio, caso.fin),
              caso.esperado);
}

const std::vector<std::int32_t> ENUNCIADO{-7, -3, -2, 5, 8}; // only mask 14 sums to 0

// 64 elements: a0 first, then 63 ones.
std::vector<std::int32_t> sesenta_y_cuatro(std::int32_t a0)
{
    std::vector<std::int32_t> a(64, 1);
    a[0] = a0;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, Rango,
    testing::Values(
        CasoRango{"trabajador_3_de_n5", ENUNCIADO, 13, 16, 14}, CasoRango{"antes_del_acierto", ENUNCIADO, 1, 12, 0},
        CasoRango{"despues_del_acierto", ENUNCIADO, 15, 31, 0}, CasoRango{"todo_el_espacio", ENUNCIADO, 1, 31, 14},
        CasoRango{"una_mascara_con_acierto", ENUNCIADO, 14, 14, 14},
        CasoRango{"una_mascara_sin_acierto", ENUNCIADO, 13, 13, 0},
        CasoRango{"acierto_en_inicio", ENUNCIADO, 14, 31, 14}, CasoRango{"acierto_solo_en_fin", ENUNCIADO, 1, 14, 14},
        CasoRango{"inicio_cero_no_busca", ENUNCIADO, 0, 31, 0}, CasoRango{"vacio", ENUNCIADO, 15, 14, 0},
        // From 7 to 8 three bits clear at once and the lone zero at
        // position 3 is all that is left.
        CasoRango{"paso_a_potencia_de_dos", {3, 5, 9, 0}, 5, 8, 8},
        CasoRango{"varios_aciertos_el_menor", {1, -1, 2, -2}, 2, 15, 3},
        // n = 64 and the three highest masks: no wrap past the all-ones mask.
        CasoRango{"n64_tres_ultimas_sin_acierto", sesenta_y_cuatro(1), TODOS - 2, TODOS, 0},
        CasoRango{"n64_acierto_en_todos_los_bits", sesenta_y_cuatro(-63), TODOS - 2, TODOS, TODOS},
        CasoRango{"n64_acierto_en_la_primera", sesenta_y_cuatro(-62), TODOS - 2, TODOS, TODOS - 2},
        CasoRango{"n64_solo_la_ultima", sesenta_y_cuatro(-63), TODOS, TODOS, TODOS}),
    [](const testing::TestParamInfo<CasoRango> &info) { return std::string(info.param.nombre); });

TEST(RangoSinLectura, TramosVaciosYDesdeCeroNoLeenNada)
{
    // Null tables: any read would fault.
    EXPECT_EQ(escanear(nullptr, nullptr, 5, 15, 14), 0U);
    EXPECT_EQ(escanear(nullptr, nullptr, 64, 1, 0), 0U);
    EXPECT_EQ(escanear(nullptr, nullptr, 64, TODOS, TODOS - 1), 0U);
    EXPECT_EQ(escanear(nullptr, nullptr, 5, 0, 31), 0U);
}

} // namespace
