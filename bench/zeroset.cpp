// What the solver library costs on its worst cases (arrays with no answer, so
// that the whole space is searched), how it scales with threads, and how it
// compares with the search module's bit-scan buscar on the same arrays.
#include "components.hpp"
#include "suma.h"

#include <zeroset/zeroset.hpp>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

// splitmix64: the same arrays from the same seed on every standard library,
// which std::uniform_int_distribution does not promise.
class generator {
  public:
    explicit generator(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        state_ += 0x9e37'79b9'7f4a'7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30U)) * 0xbf58'476d'1ce4'e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d0'49bb'1331'11ebULL;
        return z ^ (z >> 31U);
    }

    // Uniform in [-bound, bound]; the modulo bias is far below any effect
    // measured here.
    std::int64_t within(std::uint64_t bound)
    {
        return static_cast<std::int64_t>(next() % (2 * bound + 1)) - static_cast<std::int64_t>(bound);
    }

  private:
    std::uint64_t state_;
};

constexpr std::uint64_t wide_seed = 20261222;
constexpr std::uint64_t narrow_seed = 31;
constexpr std::uint64_t bounded_seed = 1000;
constexpr std::uint64_t market_seed = 1998;
constexpr std::size_t gib = std::size_t{1} << 30;

// Values from about +-2^55: a subset summing to zero by chance is unlikely,
// and the benchmark fails rather than report a run that found one.
std::vector<std::int64_t> wide(int n)
{
    generator g(wide_seed + static_cast<std::uint64_t>(n));
    std::vector<std::int64_t> v(static_cast<std::size_t>(n));
    for (auto &x : v) {
        x = g.within(std::uint64_t{1} << 55U);
    }
    return v;
}

// 32-bit values, for buscar, and the same values widened for the library.
struct narrow {
    std::vector<std::int32_t> values32;
    std::vector<std::int64_t> values64;
};

// Random values over the whole 32-bit range, redrawn until the library
// proves that no subset sums to zero (buscar then has to scan every mask).
const narrow &narrow_array(int n)
{
    static std::map<int, narrow> cache;
    auto [it, fresh] = cache.try_emplace(n);
    if (!fresh) {
        return it->second;
    }
    generator g(narrow_seed + static_cast<std::uint64_t>(n));
    zeroset::options check;
    check.method = zeroset::engine::mitm;
    narrow &a = it->second;
    do {
        a.values32.clear();
        a.values64.clear();
        for (int i = 0; i < n; ++i) {
            const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(g.next() >> 32U));
            a.values32.push_back(x);
            a.values64.push_back(x);
        }
    } while (zeroset::find(a.values64, 0, check).outcome != zeroset::status::none);
    return a;
}

// Values uniform within +-10^4, the dp engine's case.
std::vector<std::int64_t> bounded(int n)
{
    generator g(bounded_seed + static_cast<std::uint64_t>(n));
    std::vector<std::int64_t> v(static_cast<std::size_t>(n));
    for (auto &x : v) {
        x = g.within(10'000);
    }
    return v;
}

double peak_rss_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

benchmark::Counter bytes(double b)
{
    return {b, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024};
}

// Runs the search once per iteration; what it used goes into the counters.
void run(benchmark::State &state, const std::vector<std::int64_t> &values, std::int64_t target,
         const zeroset::options &opts, bool must_be_none)
{
    zeroset::result r;
    for (auto _ : state) {
        r = zeroset::find(values, target, opts);
        benchmark::DoNotOptimize(r.subsets.data());
        if (must_be_none && r.outcome != zeroset::status::none) {
            state.SkipWithError("a subset sums to the target: not a worst case");
            return;
        }
    }
    state.SetLabel(std::string(zeroset::to_string(r.used.method)) + " " + zeroset::to_string(r.outcome));
    state.counters["threads"] = r.used.threads;
    state.counters["low_bits"] = r.used.low_bits;
    state.counters["table_bytes"] = bytes(static_cast<double>(r.peak_table_bytes));
    state.counters["estimate_s"] = r.used.estimated_seconds;
    state.counters["peak_rss"] = bytes(peak_rss_bytes());
    if (!r.subsets.empty()) {
        state.counters["answer_size"] = static_cast<double>(r.subsets.front().indices.size());
        state.counters["answers"] = static_cast<double>(r.subsets.size());
    }
}

zeroset::options with(zeroset::engine method, int threads = 0, std::size_t budget = 0)
{
    zeroset::options opts;
    opts.method = method;
    opts.threads = threads;
    opts.memory_budget = budget;
    return opts;
}

// Worst case, every hardware thread, the default budget.
// The registrations the series share: the worst cases up to n = 44, three
// repetitions; one iteration per repetition for those of a second or more;
// the bounded-value sizes.
void worst_cases_up_to_44(benchmark::internal::Benchmark *b)
{
    b->ArgName("n")->DenseRange(24, 44, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
}

void one_iteration_each(benchmark::internal::Benchmark *b)
{
    b->ArgName("n")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
}

void bounded_sizes(benchmark::internal::Benchmark *b)
{
    b->ArgName("n")->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
}

void BM_mitm(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, wide(n), 0, with(zeroset::engine::mitm), true);
}
BENCHMARK(BM_mitm)->Apply(worst_cases_up_to_44);
BENCHMARK(BM_mitm)->Arg(48)->Arg(52)->Apply(one_iteration_each);

// The same on one thread: the speed-up of all threads is the ratio.
void BM_mitm_one_thread(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, wide(n), 0, with(zeroset::engine::mitm, 1), true);
}
BENCHMARK(BM_mitm_one_thread)->Apply(worst_cases_up_to_44);
BENCHMARK(BM_mitm_one_thread)->Arg(48)->Apply(one_iteration_each);

// The engine that auto picks, on the same arrays.
void BM_auto(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, wide(n), 0, with(zeroset::engine::automatic), true);
}
BENCHMARK(BM_auto)->Apply(worst_cases_up_to_44);
BENCHMARK(BM_auto)->Arg(48)->Apply(one_iteration_each);

// n = 1000 values within +-10^4 and several targets: 0, small ones, one far
// out but reachable, and one past the sum of the positive values, which no
// subset reaches.
std::int64_t dp_target(const std::vector<std::int64_t> &values, std::int64_t which)
{
    std::int64_t positive = 0;
    for (const std::int64_t x : values) {
        positive += x > 0 ? x : 0;
    }
    switch (which) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return -9'999;
    case 3:
        return positive / 2;
    default:
        return positive + 1;
    }
}

void BM_dp_target(benchmark::State &state)
{
    const std::vector<std::int64_t> values = bounded(1000);
    const std::int64_t target = dp_target(values, state.range(0));
    state.counters["target"] = static_cast<double>(target);
    run(state, values, target, with(zeroset::engine::dp), false);
}
BENCHMARK(BM_dp_target)
    ->ArgName("which")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// Two subsets: the answer and whether another adds up, as the command and
// the server ask by default.
void BM_dp_target_and_another(benchmark::State &state)
{
    const std::vector<std::int64_t> values = bounded(1000);
    const std::int64_t target = dp_target(values, state.range(0));
    state.counters["target"] = static_cast<double>(target);
    zeroset::options opts = with(zeroset::engine::dp);
    opts.limit = 2;
    run(state, values, target, opts, false);
}
BENCHMARK(BM_dp_target_and_another)
    ->ArgName("which")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// The same on one thread: whether the plan's threads pay.
void BM_dp_target_one_thread(benchmark::State &state)
{
    const std::vector<std::int64_t> values = bounded(1000);
    const std::int64_t target = dp_target(values, state.range(0));
    state.counters["target"] = static_cast<double>(target);
    run(state, values, target, with(zeroset::engine::dp, 1), false);
}
BENCHMARK(BM_dp_target_one_thread)
    ->ArgName("which")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// The plain bitset dp on one thread beside it, the same values and targets:
// one bit a sum from the least to the greatest sum of any subset, each value
// shifted in, the target's bit read at the end.
bool plain_dp_reaches(const std::vector<std::int64_t> &values, std::int64_t target)
{
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    for (const std::int64_t x : values) {
        (x < 0 ? lo : hi) += x;
    }
    const auto width = static_cast<std::size_t>(hi - lo + 1);
    std::vector<std::uint64_t> bits((width + 63) / 64, 0);
    const auto set = [&](std::size_t at) { bits[at / 64] |= std::uint64_t{1} << (at % 64); };
    set(static_cast<std::size_t>(-lo)); // the empty subset
    for (const std::int64_t x : values) {
        const auto shift = static_cast<std::size_t>(x < 0 ? -x : x);
        const std::size_t words = shift / 64;
        const auto r = static_cast<unsigned>(shift % 64);
        const std::size_t n = bits.size();
        if (x > 0) {
            for (std::size_t w = n; w-- > words;) {
                const std::uint64_t a = bits[w - words];
                const std::uint64_t b = w - words > 0 ? bits[w - words - 1] : 0;
                bits[w] |= r == 0 ? a : (a << r) | (b >> (64 - r));
            }
        } else if (x < 0) {
            for (std::size_t w = 0; w + words < n; ++w) {
                const std::uint64_t a = bits[w + words];
                const std::uint64_t b = w + words + 1 < n ? bits[w + words + 1] : 0;
                bits[w] |= r == 0 ? a : (a >> r) | (b << (64 - r));
            }
        }
    }
    if (target < lo || target > hi) {
        return false;
    }
    const auto at = static_cast<std::size_t>(target - lo);
    return ((bits[at / 64] >> (at % 64)) & 1U) != 0;
}

void BM_dp_plain(benchmark::State &state)
{
    const std::vector<std::int64_t> values = bounded(1000);
    const std::int64_t target = dp_target(values, state.range(0));
    bool reached = false;
    for (auto _ : state) {
        reached = plain_dp_reaches(values, target);
        benchmark::DoNotOptimize(reached);
    }
    state.counters["target"] = static_cast<double>(target);
    state.SetLabel(reached ? "reached" : "none");
}
BENCHMARK(BM_dp_plain)
    ->ArgName("which")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// 300 values whose magnitudes add up to about 2^27: a row of every sum
// would take 16 MiB, the whole table some gigabytes. Targets 0 and half the positive
// sum, whose answer takes many values from the middle rows; the plan's
// threads (0) and one.
void BM_dp_wide_span(benchmark::State &state)
{
    generator g(bounded_seed + 300);
    std::vector<std::int64_t> values(300);
    for (auto &x : values) {
        x = g.within(894'784);
    }
    std::int64_t positive = 0;
    for (const std::int64_t x : values) {
        positive += x > 0 ? x : 0;
    }
    const std::int64_t target = state.range(0) == 0 ? 0 : positive / 2;
    state.counters["target"] = static_cast<double>(target);
    run(state, values, target, with(zeroset::engine::dp, static_cast<int>(state.range(1))), false);
}
BENCHMARK(BM_dp_wide_span)
    ->ArgNames({"which", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// Target 0 within 1 GiB, the budget the dp figure must fit.
void BM_dp_1GiB(benchmark::State &state)
{
    run(state, bounded(1000), 0, with(zeroset::engine::dp, 0, gib), false);
}
BENCHMARK(BM_dp_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// dp and auto against n, target 0.
void BM_dp(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, bounded(n), 0, with(zeroset::engine::dp), false);
}
BENCHMARK(BM_dp)->Apply(bounded_sizes);

void BM_auto_bounded(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, bounded(n), 0, with(zeroset::engine::automatic), false);
}
BENCHMARK(BM_auto_bounded)->Apply(bounded_sizes);

// buscar (eight workers, bit-scan) and find (every thread) alternately on
// the same arrays, each timed by the wall clock; the benchmark's own time is
// find's, the counters hold both and their ratio.
void BM_versus_buscar(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    const int n = static_cast<int>(state.range(0));
    const zeroset::engine method = state.range(1) == 0 ? zeroset::engine::mitm : zeroset::engine::automatic;
    const narrow &a = narrow_array(n);
    const zeroset::options opts = with(method);
    double buscar_s = 0;
    double find_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const Set mask = buscar(a.values32.data(), static_cast<std::int32_t>(n));
        const auto t1 = clock::now();
        const zeroset::result r = zeroset::find(a.values64, 0, opts);
        const auto t2 = clock::now();
        if (mask != 0 || r.outcome != zeroset::status::none) {
            state.SkipWithError("buscar or find found a subset: not a worst case");
            return;
        }
        const double b = std::chrono::duration<double>(t1 - t0).count();
        const double f = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(f);
        buscar_s += b;
        find_s += f;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["buscar_s"] = buscar_s / iterations;
    state.counters["find_s"] = find_s / iterations;
    state.counters["ratio"] = buscar_s / find_s;
    state.SetLabel(zeroset::to_string(method));
}
BENCHMARK(BM_versus_buscar)
    ->ArgNames({"n", "auto"})
    ->ArgsProduct({benchmark::CreateDenseRange(24, 30, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3);

// The four-quarter search within 1 GiB, on every thread and, at 48, on
// one. From 60 values on, some subsets of these values add up to zero by
// chance; asking for 1000 of them, more than there are, still searches the
// whole space. Past 64 values, values of about +-2^62 keep the chance
// answers few (their sums pass 64 bits, and every match is confirmed).
void BM_quarters(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    zeroset::options opts = with(zeroset::engine::quarters, static_cast<int>(state.range(1)), gib);
    opts.limit = 1000;
    std::vector<std::int64_t> values = wide(n);
    if (n > 64) {
        generator g(wide_seed + static_cast<std::uint64_t>(n));
        for (auto &x : values) {
            x = g.within(std::uint64_t{1} << 62U);
        }
    }
    run(state, values, 0, opts, false);
    if (state.counters.contains("answers") && state.counters["answers"] >= 1000) {
        state.SkipWithError("1000 subsets add up: the space was not searched whole");
    }
}
BENCHMARK(BM_quarters)
    ->ArgNames({"n", "threads"})
    ->ArgsProduct({{40, 44, 48, 52, 56, 60, 64}, {0}})
    ->Args({48, 1})
    ->Args({56, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_quarters)
    ->ArgNames({"n", "threads"})
    ->Args({72, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Values of several components, as market split poses them (m rows of
// n = 10 (m - 1) coefficients in 0..bound - 1, each row's right-hand side
// half its sum, after Cornuejols and Dawande), searched whole (counted) by the
// encoding in one exact value and by the mixture modulo 2^64 whose every
// match is confirmed: which of the two find takes where both exist.
void BM_components(benchmark::State &state)
{
    const auto m = static_cast<std::size_t>(state.range(0));
    const auto bound = static_cast<std::uint64_t>(state.range(1));
    const bool mixed = state.range(2) != 0;
    const zeroset::engine method = state.range(3) == 0 ? zeroset::engine::mitm : zeroset::engine::quarters;
    const std::size_t n = 10 * (m - 1);
    generator g(market_seed + m);
    std::vector<std::vector<std::int64_t>> rows(m, std::vector<std::int64_t>(n));
    std::vector<std::int64_t> targets;
    for (auto &row : rows) {
        std::int64_t total = 0;
        for (auto &a : row) {
            a = static_cast<std::int64_t>(g.next() % bound);
            total += a;
        }
        targets.push_back(total / 2);
    }
    const std::vector<std::span<const std::int64_t>> columns(rows.begin(), rows.end());
    zeroset::options opts = with(method, 1, gib);
    opts.count = true;
    const zeroset::detail::components_path path =
        mixed ? zeroset::detail::components_path::mixed : zeroset::detail::components_path::encoded;
    const std::vector<std::uint64_t> multipliers = zeroset::detail::mixing_multipliers(m);
    if (!mixed && !zeroset::detail::encode(columns, targets)) {
        state.SkipWithError("the spans of these rows multiply past 2^62: no encoding");
        return;
    }
    zeroset::result r;
    for (auto _ : state) {
        r = zeroset::detail::find_components(columns, targets, opts, path, multipliers);
        benchmark::DoNotOptimize(r.subsets.data());
    }
    state.SetLabel(std::string(zeroset::to_string(r.used.method)) + (mixed ? " mixed " : " encoded ") +
                   zeroset::to_string(r.outcome));
    state.counters["count"] = static_cast<double>(r.count.value_or(0));
    state.counters["work"] = r.work_done;
}
BENCHMARK(BM_components)
    ->ArgNames({"m", "bound", "mixed", "quarters"})
    ->ArgsProduct({{4, 5}, {100}, {0, 1}, {0, 1}})
    ->ArgsProduct({{6}, {50}, {0, 1}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// One thread's inner loops at 64 values, where the joins' tables are past the
// caches: one thread, a share of the residues (a part of many, which the
// ordered pass is not part of), so that a change is measured in a second.
void BM_quarters_part(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    zeroset::options opts = with(zeroset::engine::quarters, 1, gib);
    opts.limit = 1000;
    opts.part = zeroset::shard{2, static_cast<std::uint64_t>(state.range(1))};
    run(state, wide(n), 0, opts, false);
}
BENCHMARK(BM_quarters_part)
    ->ArgNames({"n", "of"})
    ->Args({56, 16})
    ->Args({64, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// Inputs whose sums crowd, where the engines' costs follow their matches:
// the estimate (counter estimate_s) against the time each takes, on four
// threads. 0: 47 multiples of 2^16 of either sign and a 1, target 1025 (no
// answer; the quarters' residues crowd into two). 1: 39 values, 35 of them
// zeros, counted (2^35 subsets add up). 2: the same counted by size. 3: 64
// bank lines in cents, most of tens to thousands, a dozen of them the
// target, counted (about 10^10 subsets add up). Engine 0 auto, 1 mitm, 2
// quarters. The command's inputs of the same kinds: tools/crowded_inputs.py.
struct crowded_input {
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    zeroset::order ranking = zeroset::order::smallest;
    bool count = false;
};

crowded_input crowded(int kind)
{
    generator g(wide_seed + static_cast<std::uint64_t>(kind));
    crowded_input c;
    if (kind == 0) {
        for (int i = 0; i < 47; ++i) {
            const auto k = static_cast<std::int64_t>(g.next() % (std::uint64_t{1} << 36)) + 1;
            c.values.push_back((g.next() % 2 == 0 ? k : -k) * 65536);
        }
        c.values.push_back(1);
        c.target = 1025;
        return c;
    }
    if (kind == 1 || kind == 2) {
        c.values.assign(35, 0);
        std::int64_t three = 0;
        for (int i = 0; i < 4; ++i) {
            const auto v = static_cast<std::int64_t>(g.next() % (std::uint64_t{1} << 40)) + 1;
            c.values.insert(c.values.begin() + static_cast<std::ptrdiff_t>(g.next() % c.values.size()), v);
            three += i < 3 ? v : 0;
        }
        c.target = three;
        c.count = true;
        c.ranking = kind == 2 ? zeroset::order::fewest : zeroset::order::smallest;
        return c;
    }
    // Amounts drawn log-normally about 360.00 (Box-Muller), from 1.00 to
    // 50 000.00.
    for (int i = 0; i < 64; ++i) {
        const double u = (static_cast<double>(g.next() >> 11U) + 1) * 0x1p-53;
        const double w = static_cast<double>(g.next() >> 11U) * 0x1p-53;
        const double z = std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * w);
        c.values.push_back(std::clamp(static_cast<std::int64_t>(std::exp(10.5 + 1.2 * z)), std::int64_t{100},
                                      std::int64_t{5'000'000}));
    }
    for (std::size_t i = 2; i < 62; i += 5) {
        c.target += c.values[i]; // a dozen of them
    }
    c.count = true;
    return c;
}

void BM_crowded(benchmark::State &state)
{
    const crowded_input c = crowded(static_cast<int>(state.range(0)));
    const zeroset::engine engines[] = {zeroset::engine::automatic, zeroset::engine::mitm, zeroset::engine::quarters};
    zeroset::options opts = with(engines[state.range(1)], 4);
    opts.ranking = c.ranking;
    opts.count = c.count;
    run(state, c.values, c.target, opts, false);
}
BENCHMARK(BM_crowded)
    ->ArgNames({"input", "engine"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Args({3, 0})
    ->Args({3, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Last but one, so that the process's peak memory is this run's: about 11 s
// and 5 GB.
void BM_mitm_8GiB(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    run(state, wide(n), 0, with(zeroset::engine::mitm, 0, 8 * gib), true);
}
BENCHMARK(BM_mitm_8GiB)->ArgName("n")->Arg(56)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The largest worst cases, every hardware thread and the default budget:
// last, in increasing size, for the same reason; up to some seconds and 10 GB.
// Sixty values of about +-2^55 have zero sums by chance; even ones and an odd
// target have none. One odd value far past the others keeps them free of a
// common factor (which would answer at once): with it, every sum passes the
// target by far.
void BM_mitm_whole(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::int64_t> even = wide(n);
    for (auto &x : even) {
        x = x / 2 * 2;
    }
    even.back() = (std::int64_t{1} << 62) + 1;
    run(state, even, 1, with(zeroset::engine::mitm), true);
}
BENCHMARK(BM_mitm_whole)->ArgName("n")->Arg(56)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

// Open invoices of 1.00 to 5000.00 in cents, all even, and an odd payment:
// no subset of any size adds up, so every size asked about is searched whole
// (the worst case of the search by size). The last one is odd and above the
// payment, so that they share no factor (which would answer at once) and no
// subset that holds it adds up.
constexpr std::int64_t payment = 1'234'567;
std::vector<std::int64_t> invoices(int n)
{
    generator g(bounded_seed + static_cast<std::uint64_t>(n));
    std::vector<std::int64_t> v(static_cast<std::size_t>(n));
    for (auto &x : v) {
        x = 100 + 2 * static_cast<std::int64_t>(g.next() % 249'951);
    }
    v.back() = payment + 2;
    return v;
}

// ksum: n invoices, subsets of up to `rows` of them.
void BM_ksum(benchmark::State &state)
{
    zeroset::options opts = with(zeroset::engine::ksum);
    opts.ranking = zeroset::order::fewest;
    opts.max_size = static_cast<std::size_t>(state.range(1));
    run(state, invoices(static_cast<int>(state.range(0))), payment, opts, true);
}
BENCHMARK(BM_ksum)
    ->ArgNames({"n", "rows"})
    ->ArgsProduct({{250, 500, 1000, 2000, 4000}, {4, 5}})
    ->Args({100'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// ksum on n values of about +-2^55, subsets of up to `rows`: nearly every sum
// is distinct, so almost no lookup finds its sum, and what a lookup costs is
// what the filter lets through. One value far past the others keeps every
// subset that holds it off zero, and the rest have none by chance. threads 0:
// every hardware thread.
void BM_ksum_wide(benchmark::State &state)
{
    zeroset::options opts = with(zeroset::engine::ksum, static_cast<int>(state.range(2)));
    opts.ranking = zeroset::order::fewest;
    opts.max_size = static_cast<std::size_t>(state.range(1));
    std::vector<std::int64_t> v = wide(static_cast<int>(state.range(0)));
    v.back() = (std::int64_t{1} << 62) + 1;
    run(state, v, 0, opts, true);
}
BENCHMARK(BM_ksum_wide)
    ->ArgNames({"n", "rows", "threads"})
    ->Args({1000, 5, 1})
    ->Args({1000, 5, 0})
    ->Args({2000, 5, 1})
    ->Args({2000, 5, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

BENCHMARK_MAIN();
