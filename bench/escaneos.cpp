// What each scan costs per mask, and how the parallel search compares with
// one thread and with the sequential reference. Built once per scan revision.
#include "oraculo.h"
#include "revision.h"
#if defined(ZEROSET_SCAN_INCREMENTAL)
#include "referencia.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using prueba::ll;
using prueba::prefijos;

// Masks per range scan: the whole space at n = 16, the top of it beyond.
constexpr Set LARGO = (Set{1} << 16) - 1;

// Signed distinct powers of two: no nonempty subset sums to zero, so every
// scan visits every mask of its range.
std::vector<std::int32_t> sin_solucion(std::int32_t n)
{
    std::vector<std::int32_t> a;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t potencia = std::int32_t{1} << i;
        a.push_back(i % 2 == 0 ? potencia : -potencia);
    }
    return a;
}

void por_mascara(benchmark::State &state, Set mascaras)
{
    // Seconds per mask; the report prints it with its unit, as in "2.1ns".
    state.counters["por_mascara"] = benchmark::Counter(
        static_cast<double>(mascaras), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One thread, one range of LARGO masks ending at the last mask of the space.
void BM_rango(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int32_t> a = sin_solucion(n);
    const std::vector<ll> prefix = prefijos(a);
    const Set fin = total_combinaciones(n);
    const Set inicio = fin - LARGO + 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(prueba::escanear(a.data(), prefix.data(), n, inicio, fin));
    }
    por_mascara(state, LARGO);
}
BENCHMARK(BM_rango)->Arg(16)->Arg(20)->Arg(24)->Arg(28);

// One thread over the whole space: what eight workers are measured against.
void BM_un_hilo(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int32_t> a = sin_solucion(n);
    const std::vector<ll> prefix = prefijos(a);
    const Set comb = total_combinaciones(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(prueba::escanear(a.data(), prefix.data(), n, 1, comb));
    }
    por_mascara(state, comb);
}
BENCHMARK(BM_un_hilo)->Arg(16)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);
#if defined(NDEBUG)
// Optimised builds only: unoptimised, the direct scan would need most of a
// minute for each run of this one.
BENCHMARK(BM_un_hilo)->Arg(28)->Unit(benchmark::kMillisecond);
#endif

// The whole parallel search, eight workers, timed by the wall clock.
void BM_buscar(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int32_t> a = sin_solucion(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buscar(a.data(), n));
    }
    por_mascara(state, total_combinaciones(n));
}
BENCHMARK(BM_buscar)->Arg(16)->Arg(20)->Arg(24)->Arg(28)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(ZEROSET_SCAN_INCREMENTAL)

// The sequential reference of the driver on the same arrays.
void BM_buscarSeq(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int32_t> a = sin_solucion(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(buscarSeq(a.data(), n));
    }
    por_mascara(state, total_combinaciones(n));
}
BENCHMARK(BM_buscarSeq)->Arg(16)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);

// The third verification case: the answer, mask 7, is at the very start, so
// the reference stops at once while seven workers scan their whole ranges.
const std::vector<std::int32_t> CASO3{-3,     -2,     5,      122737,  -37364, 287373, 27267,  967923, -25383, 924973,
                                      -28973, 278363, 28272,  98734,   -26735, 983267, 674998, 72537,  116725, 72537,
                                      27263,  82739,  829276, 5383715, 675483, -28334, 38495,  374943, 278367};

void BM_caso3_buscar(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(buscar(CASO3.data(), 29));
    }
}
BENCHMARK(BM_caso3_buscar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_caso3_buscarSeq(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(buscarSeq(CASO3.data(), 29));
    }
}
BENCHMARK(BM_caso3_buscarSeq);

#endif

} // namespace

BENCHMARK_MAIN();
