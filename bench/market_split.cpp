// The market-split instances (Cornuejols and Dawande's 0-1 systems A x = b,
// n = 10 (m - 1) columns of coefficients in 0..D) through the library's find
// of several components: row i of A is component i of the values, b its
// targets. For each instance, the time to the first solution and to the
// whole proof (every solution counted, the search proven), each solution
// checked against A x = b here. The shipped instances all have a solution;
// those of tools/market_split.py named none_ and parity_ have none, and the
// benchmark fails rather than report a search that says otherwise.
//
//   bench-market-split [--shipped=DIR] [--own=DIR] [--share_seconds=S] [--engine=NAME]
//
// --engine runs every search by that engine (auto, the default, leaves the
// plan to the library).
//
// --share_seconds adds, for each instance, a whole proof stopped after S
// seconds, reporting the share of the space it covered and the time the
// whole would take at that pace: for the proofs too long to run whole.
#include <zeroset/zeroset.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef ZEROSET_MARKET_SPLIT_SHIPPED
#define ZEROSET_MARKET_SPLIT_SHIPPED ""
#endif
#ifndef ZEROSET_MARKET_SPLIT_OWN
#define ZEROSET_MARKET_SPLIT_OWN ""
#endif

namespace {

// As the published figures were taken: one search on many cores.
constexpr int threads = 15;
// Solutions listed (and checked) by the whole proof beside its count; more
// than any but the most crowded instances (m = 8, D = 50) have.
constexpr std::size_t every_solution = 10'000;
constexpr std::int64_t max_number = std::int64_t{1} << 40;

struct instance {
    std::string name;
    std::vector<std::vector<std::int64_t>> rows; // A, one row per component
    std::vector<std::int64_t> rhs;               // b
    bool has_none = false;                       // made with no solution

    [[nodiscard]] std::size_t n() const { return rows.empty() ? 0 : rows.front().size(); }
};

// '#' lines skipped, then `m n`, then m lines of n coefficients and that
// row's right-hand side. Anything else is refused, saying the file and line.
instance read_instance(const std::filesystem::path &path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(path.string() + ": cannot be read");
    }
    std::vector<std::int64_t> numbers;
    std::vector<std::size_t> line_of;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        const char *p = line.data() + start;
        const char *end = line.data() + line.size();
        while (p < end) {
            std::int64_t v = 0;
            const auto [next, ec] = std::from_chars(p, end, v);
            if (ec != std::errc{}) {
                throw std::runtime_error(path.string() + ": line " + std::to_string(number) + ": \"" +
                                         std::string(p, std::min<std::size_t>(20, static_cast<std::size_t>(end - p))) +
                                         "\" is not a whole number");
            }
            // Coefficients are small and non-negative; these bounds keep every
            // sum of up to 1000 of them exact in 64 bits.
            if (v < 0 || v > max_number) {
                throw std::runtime_error(path.string() + ": line " + std::to_string(number) + ": " + std::to_string(v) +
                                         " is outside 0.." + std::to_string(max_number));
            }
            numbers.push_back(v);
            line_of.push_back(number);
            p = next;
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) {
                ++p;
            }
        }
    }
    if (numbers.size() < 2 || numbers[0] < 1 || numbers[1] < 1 || numbers[0] > 64 || numbers[1] > 1000) {
        throw std::runtime_error(path.string() + ": the first line must be `m n`, 1 <= m <= 64 and 1 <= n <= 1000");
    }
    const auto m = static_cast<std::size_t>(numbers[0]);
    const auto n = static_cast<std::size_t>(numbers[1]);
    if (numbers.size() != 2 + m * (n + 1)) {
        throw std::runtime_error(path.string() + ": " + std::to_string(m) + " rows of " + std::to_string(n) +
                                 " coefficients and a right-hand side need " + std::to_string(m * (n + 1)) +
                                 " numbers after `m n`, not " + std::to_string(numbers.size() - 2));
    }
    instance inst;
    inst.name = path.stem().string();
    inst.has_none = inst.name.starts_with("none_") || inst.name.starts_with("parity_");
    for (std::size_t i = 0; i < m; ++i) {
        const auto first = numbers.begin() + static_cast<std::ptrdiff_t>(2 + i * (n + 1));
        const std::size_t rhs_at = 2 + i * (n + 1) + n;
        inst.rows.emplace_back(first, first + static_cast<std::ptrdiff_t>(n));
        inst.rhs.push_back(numbers[rhs_at]);
        if (line_of[rhs_at] != line_of[rhs_at - n]) {
            throw std::runtime_error(path.string() + ": line " + std::to_string(line_of[rhs_at - n]) + ": row " +
                                     std::to_string(i + 1) + " must hold its " + std::to_string(n) +
                                     " coefficients and its right-hand side on one line");
        }
    }
    return inst;
}

std::vector<instance> read_directory(const std::filesystem::path &directory)
{
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file() && entry.path().extension() == ".dat") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<instance> read;
    read.reserve(paths.size());
    for (const auto &p : paths) {
        read.push_back(read_instance(p));
    }
    return read;
}

// What is wrong with a subset as a solution of A x = b, or empty when it is one.
std::string wrong_with(const instance &inst, const zeroset::subset &s)
{
    for (std::size_t k = 0; k < s.indices.size(); ++k) {
        if (s.indices[k] >= inst.n() || (k > 0 && s.indices[k] <= s.indices[k - 1])) {
            return "indices not ascending within the columns";
        }
    }
    for (std::size_t i = 0; i < inst.rows.size(); ++i) {
        std::int64_t sum = 0;
        for (const auto j : s.indices) {
            sum += inst.rows[i][j];
        }
        if (sum != inst.rhs[i]) {
            return "row " + std::to_string(i + 1) + " adds up to " + std::to_string(sum) + ", not " +
                   std::to_string(inst.rhs[i]);
        }
        if (s.sums.size() != inst.rows.size() || s.sums[i] != sum) {
            return "the sums it reports are not the rows' sums";
        }
    }
    return {};
}

struct components {
    std::vector<std::span<const std::int64_t>> columns;

    explicit components(const instance &inst)
    {
        for (const auto &row : inst.rows) {
            columns.emplace_back(row);
        }
    }
};

// Whether the library searches the rows encoded exactly in one value (the
// spans of the rows' sums, each row divided by the factor its coefficients
// share, multiply to at most 2^62) or mixed modulo 2^64, as its header says
// it chooses.
bool encoded(const instance &inst)
{
    constexpr std::uint64_t most = std::uint64_t{1} << 62U;
    std::uint64_t product = 1;
    for (const auto &row : inst.rows) {
        std::uint64_t sum = 0; // coefficients are non-negative: sums span 0 .. the row's sum
        std::uint64_t factor = 0;
        for (const auto v : row) {
            sum += static_cast<std::uint64_t>(v);
            factor = std::gcd(factor, static_cast<std::uint64_t>(v));
        }
        const std::uint64_t width = (factor == 0 ? 0 : sum / factor) + 1;
        if (product > most / width) {
            return false;
        }
        product *= width;
    }
    return true;
}

void describe(benchmark::State &state, const instance &inst, const zeroset::result &r)
{
    state.counters["encoded"] = encoded(inst) ? 1 : 0;
    state.SetLabel(std::string(zeroset::to_string(r.used.method)) + " " + zeroset::to_string(r.outcome));
    state.counters["estimate_s"] = r.used.estimated_seconds;
    state.counters["threads"] = r.used.threads;
    state.counters["work"] = r.work_done;
    state.counters["plan_work"] = r.used.work;
    state.counters["table_MiB"] = static_cast<double>(r.peak_table_bytes) / (1024.0 * 1024.0);
}

// Every solution in r solves the system, and the outcome is what the
// instance allows; else the benchmark fails saying why.
bool checked(benchmark::State &state, const instance &inst, const zeroset::result &r)
{
    for (const auto &s : r.subsets) {
        if (const auto wrong = wrong_with(inst, s); !wrong.empty()) {
            state.SkipWithError(("a solution that is none: " + wrong).c_str());
            return false;
        }
    }
    if (inst.has_none && r.outcome != zeroset::status::none) {
        state.SkipWithError("an instance made with no solution is not answered none");
        return false;
    }
    if (!inst.has_none && r.outcome != zeroset::status::found) {
        state.SkipWithError("a shipped instance, which has a solution, is not answered found");
        return false;
    }
    return true;
}

// The instances read, and the seconds of a stopped proof, for the
// benchmarks, which find theirs by index (their argument).
std::vector<instance> &instances()
{
    static std::vector<instance> all;
    return all;
}

double &share_seconds()
{
    static double seconds = 0;
    return seconds;
}

zeroset::engine &engine_asked()
{
    static zeroset::engine method = zeroset::engine::automatic;
    return method;
}

const instance &instance_of(const benchmark::State &state)
{
    return instances().at(static_cast<std::size_t>(state.range(0)));
}

void first_solution(benchmark::State &state)
{
    const instance &inst = instance_of(state);
    const components c(inst);
    zeroset::options opts;
    opts.threads = threads;
    opts.method = engine_asked();
    zeroset::result r;
    for (auto _ : state) {
        r = zeroset::find(c.columns, inst.rhs, opts);
        benchmark::DoNotOptimize(r.subsets.data());
        if (!checked(state, inst, r)) {
            return;
        }
        if (r.subsets.size() != 1) {
            state.SkipWithError("found without its one solution");
            return;
        }
    }
    describe(state, inst, r);
}

void whole_proof(benchmark::State &state)
{
    const instance &inst = instance_of(state);
    const components c(inst);
    zeroset::options opts;
    opts.threads = threads;
    opts.method = engine_asked();
    opts.count = true;
    opts.limit = every_solution;
    zeroset::result r;
    for (auto _ : state) {
        r = zeroset::find(c.columns, inst.rhs, opts);
        benchmark::DoNotOptimize(r.subsets.data());
        if (!checked(state, inst, r)) {
            return;
        }
        if (!r.count || std::min<std::uint64_t>(*r.count, every_solution) != r.subsets.size()) {
            state.SkipWithError("the count is not the number of solutions listed");
            return;
        }
    }
    describe(state, inst, r);
    state.counters["solutions"] = static_cast<double>(r.count.value_or(0));
}

// The whole proof stopped after --share_seconds: how much of the space it
// covered, by its own progress reports, and the whole at that pace. The
// pace is that of the later half of the run, so that what a search does
// first at another pace (its tables, a first pass that its progress counts
// as a fixed share) does not skew it.
void share_of_proof(benchmark::State &state)
{
    using clock = std::chrono::steady_clock;
    const instance &inst = instance_of(state);
    const components c(inst);
    zeroset::options opts;
    opts.threads = threads;
    opts.method = engine_asked();
    opts.count = true;
    opts.limit = every_solution;
    opts.time_limit = share_seconds();
    struct report {
        double seconds;
        double fraction;
    };
    std::vector<report> reports;
    clock::time_point start;
    opts.progress = [&reports, &start](double fraction) {
        reports.push_back({std::chrono::duration<double>(clock::now() - start).count(), fraction});
    };
    zeroset::result r;
    for (auto _ : state) {
        reports.clear();
        start = clock::now();
        r = zeroset::find(c.columns, inst.rhs, opts);
        for (const auto &s : r.subsets) {
            if (const auto wrong = wrong_with(inst, s); !wrong.empty()) {
                state.SkipWithError(("a solution that is none: " + wrong).c_str());
                return;
            }
        }
    }
    describe(state, inst, r);
    state.counters["seconds"] = r.seconds;
    if (reports.empty()) {
        return;
    }
    const report last = reports.back();
    const auto middle =
        std::find_if(reports.begin(), reports.end(), [&](const report &x) { return x.seconds >= last.seconds / 2; });
    state.counters["covered"] = last.fraction;
    if (middle->fraction < last.fraction) {
        const double pace = (last.fraction - middle->fraction) / (last.seconds - middle->seconds);
        state.counters["whole_s"] = last.seconds + (1 - last.fraction) / pace;
    }
}

// The value of --name=VALUE among the arguments, removed from them.
std::string take_flag(int &argc, char **argv, std::string_view name, std::string fallback)
{
    const std::string prefix = "--" + std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with(prefix)) {
            fallback = std::string(arg.substr(prefix.size()));
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            --i;
        }
    }
    return fallback;
}

// fn under name, on the instance of that index. The benchmark library owns
// what is registered until the program ends, as with its BENCHMARK macro;
// the analyzer, which cannot see that owner, takes the allocation for a leak.
benchmark::internal::Benchmark *register_one(const std::string &name, void (*fn)(benchmark::State &), std::size_t index)
{
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    auto *b =
        benchmark::internal::RegisterBenchmarkInternal(new benchmark::internal::FunctionBenchmark(name.c_str(), fn));
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
    return b->Arg(static_cast<std::int64_t>(index))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

void register_all()
{
    for (std::size_t i = 0; i < instances().size(); ++i) {
        const instance &inst = instances()[i];
        const std::string suffix = inst.name + "/n:" + std::to_string(inst.n());
        if (!inst.has_none) {
            register_one("BM_first/" + suffix, first_solution, i);
        }
        register_one("BM_proof/" + suffix, whole_proof, i);
        if (share_seconds() > 0) {
            register_one("BM_share/" + suffix, share_of_proof, i)->Iterations(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const auto shipped = take_flag(argc, argv, "shipped", ZEROSET_MARKET_SPLIT_SHIPPED);
    const auto own = take_flag(argc, argv, "own", ZEROSET_MARKET_SPLIT_OWN);
    const auto share = take_flag(argc, argv, "share_seconds", "0");
    const auto method = take_flag(argc, argv, "engine", "auto");
    if (const auto e = zeroset::engine_from_string(method)) {
        engine_asked() = *e;
    } else {
        std::cerr << "bench-market-split: no engine \"" << method << "\"\n";
        return 2;
    }
    auto &all = instances();
    try {
        share_seconds() = std::stod(share);
        for (const auto &directory : {shipped, own}) {
            if (!directory.empty()) {
                auto read = read_directory(directory);
                all.insert(all.end(), read.begin(), read.end());
            }
        }
    } catch (const std::exception &e) {
        std::cerr << "bench-market-split: " << e.what() << '\n';
        return 2;
    }
    if (all.empty()) {
        std::cerr << "bench-market-split: no instances: give --shipped=DIR or --own=DIR\n";
        return 2;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
