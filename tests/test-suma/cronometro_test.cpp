// The stopwatch's arithmetic on a scripted clock: no real time passes.
#include "cronometro.h"
#include "reloj_falso.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::int64_t DOS_A_LA_31 = std::int64_t{1} << 31;
constexpr std::int64_t DOS_A_LA_32 = std::int64_t{1} << 32;

class Cronometro : public testing::Test {
  protected:
    void TearDown() override { reloj::soltar(); }

    // Starts at origen ms on the monotonic clock, then moves on by transcurridos.
    static std::int32_t medir(std::int64_t origen, std::int64_t transcurridos)
    {
        reloj::fijar_ms(origen);
        resetTime();
        reloj::avanzar_ms(transcurridos);
        return getTime();
    }
};

TEST_F(Cronometro, DescartaLaFraccionDeMilisegundo)
{
    reloj::fijar(10, 0);
    resetTime();
    reloj::fijar(10, 999999999);
    EXPECT_EQ(getTime(), 999) << "the fraction is dropped, never rounded up";

    reloj::fijar(10, 999999999);
    resetTime();
    reloj::fijar(11, 0);
    EXPECT_EQ(getTime(), 1);

    reloj::fijar(10, 400000);
    resetTime();
    reloj::fijar(10, 999999);
    EXPECT_EQ(getTime(), 0);
}

TEST_F(Cronometro, RestaQueDaLaVueltaALos32Bits)
{
    const std::int64_t maximo = std::numeric_limits<std::int32_t>::max();
    // Readings 648 ms below the largest 32-bit value and 1000 ms later, wrapped.
    EXPECT_EQ(medir(maximo - 648, 1000), 1000);
    // Readings -5 and 5: the count lies just below, then just above, 2^32.
    EXPECT_EQ(medir(DOS_A_LA_32 - 5, 10), 10);
    // A count of the order of today's, hundreds of times 2^32.
    EXPECT_EQ(medir(1800000000000, 2500), 2500);
    EXPECT_EQ(medir(maximo - 648, 0), 0);
}

TEST_F(Cronometro, IntervalosDe2A31y2A32Milisegundos)
{
    EXPECT_EQ(medir(12345, DOS_A_LA_31), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(medir(12345, DOS_A_LA_31 - 1), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(medir(12345, DOS_A_LA_32), 0);
}

TEST_F(Cronometro, CadaLecturaMideDesdeElUltimoReset)
{
    reloj::fijar_ms(5000);
    resetTime();
    reloj::avanzar_ms(30);
    EXPECT_EQ(getTime(), 30);
    reloj::avanzar_ms(12);
    EXPECT_EQ(getTime(), 42);
    resetTime();
    reloj::avanzar_ms(7);
    EXPECT_EQ(getTime(), 7);
}

TEST_F(Cronometro, UnPasoDelRelojDeParedNoCambiaLaMedida)
{
    reloj::fijar_ms(900000);
    resetTime();
    reloj::avanzar_ms(1000);
    reloj::saltar_pared_ms(-10000);
    reloj::avanzar_ms(2000);
    EXPECT_EQ(getTime(), 3000);
}

TEST(CronometroDeathTest, SinResetDaLaLecturaMisma)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the origin has never been set.
    EXPECT_EXIT(
        {
            reloj::fijar(3, 500000000);
            std::exit(getTime() == 3500 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
