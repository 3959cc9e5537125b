// A statement against a large ledger: 1,000 payments, each made of one to
// three invoices of its customer, against 100,000 invoices of 1,000
// customers, searched up to 3 rows; by the threads given as the argument.
// And the same with a date window per payment, with a tolerance of a few
// cents, and payments against the whole ledger, with no key to narrow it.
#include "statement.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

namespace {

zeroset::cli::reconcile::statement make_statement(std::size_t customers, std::size_t per_customer, std::size_t payments)
{
    zeroset::cli::reconcile::statement s;
    std::mt19937_64 random(27); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same statement every run
    std::uniform_int_distribution<std::int64_t> cents(100, 10'000'000);
    s.groups.resize(customers);
    for (std::size_t c = 0; c < customers; ++c) {
        for (std::size_t k = 0; k < per_customer; ++k) {
            s.groups[c].push_back(s.ledger.size());
            s.ledger.push_back(cents(random));
        }
    }
    std::uniform_int_distribution<std::size_t> customer(0, customers - 1);
    std::uniform_int_distribution<std::size_t> invoice(0, per_customer - 1);
    std::uniform_int_distribution<std::size_t> rows(1, 3);
    for (std::size_t p = 0; p < payments; ++p) {
        const std::size_t c = customer(random);
        std::int64_t amount = 0;
        for (std::size_t r = rows(random); r > 0; --r) {
            amount += s.ledger[s.groups[c][invoice(random)]];
        }
        s.payments.push_back({amount, c, std::nullopt});
    }
    return s;
}

void statement_of_customers(benchmark::State &state)
{
    zeroset::cli::reconcile::statement s = make_statement(1000, 100, 1000);
    s.threads = static_cast<int>(state.range(0));
    std::size_t settled = 0;
    for (auto _ : state) {
        const auto result = zeroset::cli::reconcile::reconcile(s);
        settled = 0;
        for (const auto &p : result.payments) {
            settled += p.outcome != zeroset::cli::reconcile::standing::unsettled ? 1 : 0;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["settled"] = static_cast<double>(settled);
}

// The statement of customers with each payment short by 0 to 5 cents (a
// fee), searched with a tolerance of the argument's cents on both sides:
// each payment a search of every sum of its band in turn until two answers.
void statement_of_customers_within(benchmark::State &state)
{
    zeroset::cli::reconcile::statement s = make_statement(1000, 100, 1000);
    std::mt19937_64 random(29); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same fees every run
    std::uniform_int_distribution<std::int64_t> fee(0, 5);
    for (auto &p : s.payments) {
        p.amount -= fee(random);
    }
    const auto cents = static_cast<std::uint64_t>(state.range(0));
    s.tolerance = zeroset::band{cents, cents};
    s.threads = 15;
    std::size_t off = 0;
    for (auto _ : state) {
        const auto result = zeroset::cli::reconcile::reconcile(s);
        off = 0;
        for (const auto &p : result.payments) {
            off += !p.differences.empty() && p.differences.front() != 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["nearest_off"] = static_cast<double>(off);
}

// Without a key to narrow them, every payment's candidates are the whole
// ledger: the argument's number of payments against 100,000 invoices.
void statement_of_whole_ledger(benchmark::State &state)
{
    zeroset::cli::reconcile::statement s = make_statement(1000, 100, static_cast<std::size_t>(state.range(0)));
    s.groups.assign(1, {});
    for (std::size_t i = 0; i < s.ledger.size(); ++i) {
        s.groups[0].push_back(i);
    }
    for (auto &p : s.payments) {
        p.group = 0;
    }
    s.threads = 15;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zeroset::cli::reconcile::reconcile(s));
    }
}

// The statement of customers with a date window: each invoice dated in a
// year, each payment's candidates those of its customer in the 30 days up to
// its date (about a twelfth of them), as --within 30 gives them.
void statement_of_windows(benchmark::State &state)
{
    zeroset::cli::reconcile::statement s = make_statement(1000, 100, 1000);
    std::mt19937_64 random(28); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same dates every run
    std::uniform_int_distribution<int> day(0, 364);
    std::vector<int> dated(s.ledger.size());
    for (auto &d : dated) {
        d = day(random);
    }
    for (auto &p : s.payments) {
        const int paid = day(random);
        std::vector<std::size_t> window;
        for (const std::size_t i : s.groups[p.group]) {
            if (paid - 30 <= dated[i] && dated[i] <= paid) {
                window.push_back(i);
            }
        }
        p.window = s.windows.size();
        s.windows.push_back(std::move(window));
    }
    s.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(zeroset::cli::reconcile::reconcile(s));
    }
}

} // namespace

BENCHMARK(statement_of_windows)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(statement_of_customers)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(statement_of_customers_within)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(statement_of_whole_ledger)->Arg(15)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
