// The largest gap between progress reports of long searches, one line a
// case: the reports, the largest gap (from the start to the first report and
// from the last to the end counted too), the seconds, the last fraction and
// how the search ended. Each case stops at its time limit at the latest.
//
//   bench-progress-gaps [seconds] [case...]
//
// The cases: bank-count (a count of 64 two-decimal amounts of a ledger, as
// planned), bank-quarters (the same by quarters), quarters-64, mitm-48, dp-1000, ksum-2000 (up to 5 values).
#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct bench_case {
    std::string name;
    std::vector<std::int64_t> values;
    std::int64_t target;
    zeroset::options opts;
};

// Amounts in cents as a ledger has them: between ten and a hundred thousand
// units of money, log-spread, a third of them whole units, some in tens.
std::vector<std::int64_t> ledger_amounts(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> magnitude(std::log(1'000.0), std::log(10'000'000.0));
    std::uniform_int_distribution<int> kind(0, 5);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        x = static_cast<std::int64_t>(std::exp(magnitude(gen)));
        const int k = kind(gen);
        if (k <= 1) {
            x -= x % 100;
        } else if (k == 2) {
            x -= x % 1000;
        }
    }
    return v;
}

std::vector<std::int64_t> spread(std::size_t n, std::int64_t bound, std::uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<std::int64_t> value(1, bound);
    std::vector<std::int64_t> v(n);
    for (std::int64_t &x : v) {
        x = value(gen);
    }
    return v;
}

std::vector<bench_case> cases()
{
    std::vector<bench_case> all;
    {
        // Half the lines' total: the count meets matches by the billion.
        std::vector<std::int64_t> v = ledger_amounts(64, 64);
        std::int64_t half = 0;
        for (std::size_t i = 0; i < v.size(); i += 2) {
            half += v[i];
        }
        zeroset::options o;
        o.count = true;
        all.push_back({"bank-count", v, half, o});
        o.method = zeroset::engine::quarters;
        all.push_back({"bank-quarters", std::move(v), half, o});
    }
    {
        zeroset::options o;
        o.method = zeroset::engine::quarters;
        all.push_back({"quarters-64", spread(64, std::int64_t{1} << 56, 1), -1, o});
    }
    {
        zeroset::options o;
        o.method = zeroset::engine::mitm;
        all.push_back({"mitm-48", spread(48, std::int64_t{1} << 50, 2), -1, o});
    }
    {
        zeroset::options o;
        o.method = zeroset::engine::dp;
        o.count = true;
        all.push_back({"dp-1000", spread(1000, 100'000, 3), 20'000'000, o});
    }
    {
        zeroset::options o;
        o.method = zeroset::engine::ksum;
        o.ranking = zeroset::order::fewest;
        o.max_size = 5;
        o.count = true;
        all.push_back({"ksum-2000", spread(2000, std::int64_t{1} << 50, 4), -1, o});
    }
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    char *parsed_to = nullptr;
    const double seconds = argc > 1 ? std::strtod(argv[1], &parsed_to) : 60;
    if (argc > 1 && (parsed_to == argv[1] || *parsed_to != '\0' || !(seconds > 0))) {
        std::fprintf(stderr, "bench-progress-gaps: the time limit must be a number of seconds above 0, not \"%s\"\n",
                     argv[1]);
        return 2;
    }
    std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
    std::printf("%-12s %8s %10s %9s %9s %s\n", "case", "reports", "largest_s", "seconds", "fraction", "outcome");
    for (bench_case &c : cases()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) {
            continue;
        }
        std::vector<clock_type::time_point> at;
        double last = 0;
        c.opts.time_limit = seconds;
        c.opts.progress = [&](double f) {
            at.push_back(clock_type::now());
            last = f;
        };
        const clock_type::time_point start = clock_type::now();
        const zeroset::result r = zeroset::find(c.values, c.target, c.opts);
        const clock_type::time_point end = clock_type::now();
        double largest = 0;
        clock_type::time_point before = start;
        at.push_back(end);
        for (const clock_type::time_point t : at) {
            largest = std::max(largest, std::chrono::duration<double>(t - before).count());
            before = t;
        }
        std::printf("%-12s %8zu %10.3f %9.2f %9.4f %s %s\n", c.name.c_str(), at.size() - 1, largest,
                    std::chrono::duration<double>(end - start).count(), last, zeroset::to_string(r.used.method),
                    zeroset::to_string(r.outcome));
        std::fflush(stdout);
    }
}
