// The lattice engine against a brute force and the meet in the middle, on
// both paths of several components (encoded exactly and mixed), in both
// orders, with limits, counts and a bound on the size; its refusals; the
// automatic plan's choice of it; and a stop on its first progress report.
#include "components.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset::detail::components_path;

// One linear system with 0/1 unknowns: rows[c][i] is what value i adds to component c, and
// targets[c] is the sum that component must reach. Nothing checks the shape, so whoever fills it
// must keep at least one row, rows of equal length and one target for each row.
struct system {
    std::vector<std::vector<std::int64_t>> rows;
    std::vector<std::int64_t> targets;

    // Views into rows, with no copies: they hold while this system lives and its rows are not
    // resized. A span here runs over one component, so "columns" has as many entries as there are
    // rows, not as many as there are values.
    [[nodiscard]] std::vector<std::span<const std::int64_t>> columns() const { return {rows.begin(), rows.end()}; }
    [[nodiscard]] std::size_t n() const { return rows.front().size(); }
    // Adds up the picked coefficients one component at a time and gives up at the first that
    // misses its target. With rows {1, 2} and {0, 1}, the indices {1} solve the targets {2, 1}. An
    // empty list sums to 0 everywhere, so it solves a system whose targets are all 0.
    [[nodiscard]] bool solved_by(std::span<const std::size_t> indices) const
    {
        for (std::size_t c = 0; c < rows.size(); ++c) {
            std::int64_t s = 0;
            for (const std::size_t i : indices) {
                s += rows[c][i];
            }
            if (s != targets[c]) {
                return false;
            }
        }
        return true;
    }
    // Every nonempty mask that solves it, increasing (n <= 20).
    [[nodiscard]] std::vector<std::uint64_t> brute() const
    {
        std::vector<std::uint64_t> all;
        // Starting at 1 leaves out the empty subset. The work doubles with each further value: 18
        // values mean 262143 masks, each tried against up to m rows.
        for (std::uint64_t m = 1; m < std::uint64_t{1} << n(); ++m) {
            if (solved_by(zeroset::indices_of(m))) {
                all.push_back(m);
            }
        }
        return all;
    }
};

// m rows of n coefficients in lo..hi; the targets those of a random subset,
// or random within the rows' sums (mostly none).
system random_system(unsigned seed, std::size_t m, std::size_t n, std::int64_t lo, std::int64_t hi, bool planted)
{
    // One generator feeds the coefficients, then the subset, then any target offsets. Changing the
    // order or number of draws changes the system behind every seed, and with it which shapes have
    // none, one or many solutions.
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int64_t> value(lo, hi);
    system s;
    s.rows.assign(m, std::vector<std::int64_t>(n));
    for (auto &row : s.rows) {
        for (std::int64_t &v : row) {
            v = value(rng);
        }
    }
    // Drawn once for the whole system, not per row: the same subset must meet all the targets for
    // a planted system to be solvable. If no bit comes up, the targets are all 0 and brute(),
    // which skips the empty mask, may find nothing.
    std::vector<bool> chosen(n);
    for (std::size_t i = 0; i < n; ++i) {
        chosen[i] = (rng() & 1U) != 0;
    }
    for (const auto &row : s.rows) {
        std::int64_t t = 0;
        for (std::size_t i = 0; i < n; ++i) {
            t += chosen[i] ? row[i] : 0;
        }
        // Unplanted targets are the subset's sum plus one more draw from lo..hi for each row. With
        // 0..25 the offset can be 0 in both rows, which leaves the system solvable, so the caller
        // has to count the solutions rather than trust the flag.
        s.targets.push_back(planted ? t : t + value(rng));
    }
    return s;
}

// Calls the component search directly, since the path is an argument there and a test can force
// it. The multipliers are made for as many components as the system has rows.
zeroset::result find_by(const system &s, const zeroset::options &o, components_path path)
{
    const std::vector<std::span<const std::int64_t>> columns = s.columns();
    return zeroset::detail::find_components(columns, s.targets, o, path,
                                            zeroset::detail::mixing_multipliers(columns.size()));
}

// Keeps the order in which the result lists its subsets, so comparing two of these lists checks
// the ranking as well as the contents.
std::vector<std::vector<std::size_t>> subsets_of(const zeroset::result &r)
{
    std::vector<std::vector<std::size_t>> all;
    for (const zeroset::subset &s : r.subsets) {
        all.push_back(s.indices);
    }
    return all;
}

struct request {
    zeroset::order ranking;
    std::size_t limit;
    bool count;
    std::size_t max_size;
};

TEST(Lattice, AnswersAsTheMeetInTheMiddleOnBothPaths)
{
    struct shape {
        unsigned seed;
        std::size_t m;
        std::size_t n;
        std::int64_t lo;
        std::int64_t hi;
        bool planted;
    };
    // Dense rows of 0/1 (many solutions), market-split rows, negative
    // coefficients, and targets that mostly nothing reaches.
    const shape shapes[] = {
        {1, 2, 14, 0, 1, true},  {2, 2, 16, 0, 2, true},    {3, 3, 16, 0, 20, true},  {4, 4, 18, 0, 30, true},
        {5, 2, 15, -9, 9, true}, {6, 3, 14, -40, 40, true}, {7, 2, 16, 0, 25, false}, {8, 3, 12, -5, 30, false},
        {9, 2, 10, 0, 3, true},  {10, 5, 17, 0, 10, true},
    };
    const request requests[] = {
        {zeroset::order::smallest, 1, false, 0}, {zeroset::order::smallest, 5, true, 0},
        {zeroset::order::fewest, 1, true, 0},    {zeroset::order::fewest, 4, false, 0},
        {zeroset::order::fewest, 3, true, 5},
    };
    bool saw_none = false;
    bool saw_one = false;
    bool saw_many = false;
    for (const shape &sh : shapes) {
        const system s = random_system(sh.seed, sh.m, sh.n, sh.lo, sh.hi, sh.planted);
        // Counted without the limit or the size bound of any request: the three flags describe the
        // system itself, not the answers asked for below.
        const std::size_t solutions = s.brute().size();
        saw_none = saw_none || solutions == 0;
        saw_one = saw_one || solutions == 1;
        saw_many = saw_many || solutions > 20;
        for (const request &q : requests) {
            zeroset::options o;
            o.threads = 3;
            o.ranking = q.ranking;
            o.limit = q.limit;
            o.count = q.count;
            o.max_size = q.max_size;
            o.method = zeroset::engine::mitm;
            // The reference answer, computed once per request. After it only o.method changes, so
            // both lattice runs get the same ranking, limit, count and size bound.
            const zeroset::result expected = find_by(s, o, components_path::automatic);
            o.method = zeroset::engine::lattice;
            for (const components_path path : {components_path::encoded, components_path::mixed}) {
                SCOPED_TRACE("seed " + std::to_string(sh.seed) + ", limit " + std::to_string(q.limit) + ", " +
                             zeroset::to_string(q.ranking) + (path == components_path::mixed ? ", mixed" : ""));
                const zeroset::result r = find_by(s, o, path);
                EXPECT_EQ(r.used.method, zeroset::engine::lattice);
                EXPECT_EQ(r.outcome, expected.outcome);
                EXPECT_EQ(subsets_of(r), subsets_of(expected));
                EXPECT_EQ(r.count, expected.count);
                // Fatal on a mismatch, because the block below reads both optionals after testing
                // just one of them.
                ASSERT_EQ(r.counted_sizes.has_value(), expected.counted_sizes.has_value());
                if (r.counted_sizes) {
                    EXPECT_EQ(r.counted_sizes->least, expected.counted_sizes->least);
                    EXPECT_EQ(r.counted_sizes->most, expected.counted_sizes->most);
                }
                EXPECT_EQ(r.proven_first, expected.proven_first);
                for (const zeroset::subset &sub : r.subsets) {
                    EXPECT_TRUE(s.solved_by(sub.indices));
                    EXPECT_EQ(sub.sums, s.targets);
                }
            }
        }
    }
    // Keeps the comparison from going hollow: if a changed seed or range left, say, no system
    // without a solution, the engines could still agree while that case went untested.
    EXPECT_TRUE(saw_none && saw_one && saw_many) << "the table must hold none, one and many solutions";
}

TEST(Lattice, MarketSplitInstanceSolvesTheSystem)
{
    // ms_03_050_002 of the market-split benchmark instances (CC BY 4.0,
    // QOBLIB): three rows of twenty coefficients and their right-hand sides.
    const system s{{{46, 8, 29, 40, 28, 11, 34, 31, 31, 50, 13, 40, 27, 44, 25, 27, 16, 43, 45, 10},
                    {40, 15, 23, 38, 15, 36, 46, 1, 26, 27, 23, 1, 6, 45, 7, 42, 10, 17, 10, 7},
                    {16, 6, 10, 31, 0, 32, 22, 43, 47, 38, 30, 45, 5, 23, 12, 22, 26, 47, 15, 45}},
                   {299, 217, 257}};
    const std::vector<std::uint64_t> all = s.brute();
    ASSERT_FALSE(all.empty());
    zeroset::options o;
    o.method = zeroset::engine::lattice;
    o.threads = 2;
    // One more than there are solutions, so a full list cannot end the search early and a surplus
    // subset would have room to show up.
    o.limit = all.size() + 1;
    o.count = true;
    const zeroset::result r = find_by(s, o, components_path::automatic);
    EXPECT_EQ(r.outcome, zeroset::status::found);
    EXPECT_EQ(r.count, std::optional<std::uint64_t>(all.size()));
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &sub : r.subsets) {
        EXPECT_TRUE(s.solved_by(sub.indices)) << "A x differs from b";
        masks.push_back(zeroset::mask_of(sub.indices));
    }
    // Compares order too: brute() lists masks increasing, and the result has to list them the same
    // way.
    EXPECT_EQ(masks, all);
}

TEST(Lattice, RefusesWhatItCannotSearch)
{
    const system two = random_system(11, 2, 12, 0, 9, true);
    const system one{{two.rows.front()}, {two.targets.front()}};
    struct refusal {
        const system *s;
        zeroset::shard part;
        std::uint64_t resume_from;
        const char *says;
    };
    // Each entry breaks one condition alone. The last two use the two-row system, so their refusal
    // comes from the shard or the resume point and not from the number of components.
    const refusal refusals[] = {
        {&one, {}, 0, "several components"},
        {&two, {1, 2}, 0, "no shard"},
        {&two, {}, 17, "no resume point"},
    };
    for (const refusal &f : refusals) {
        zeroset::options o;
        o.method = zeroset::engine::lattice;
        o.part = f.part;
        o.resume_from = f.resume_from;
        const std::vector<std::span<const std::int64_t>> columns = f.s->columns();
        try {
            static_cast<void>(zeroset::find(columns, f.s->targets, o));
            // Reached when find returns instead of throwing. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "not refused: " << f.says;
        } catch (const zeroset::error &e) {
            EXPECT_EQ(e.kind(), zeroset::error_kind::invalid_options);
            EXPECT_NE(std::string(e.what()).find(f.says), std::string::npos) << e.what();
        }
        // Unasked, the plan takes another engine.
        o.method = zeroset::engine::automatic;
        // The options still carry the shard or resume point that was refused above, so the plan
        // has to steer round it.
        EXPECT_NE(zeroset::make_plan(columns, f.s->targets, o).method, zeroset::engine::lattice);
    }
}

TEST(Lattice, TheAutomaticPlanTakesItForMarketSplitShapesOnly)
{
    struct shape {
        std::size_t m;
        std::size_t n;
        std::int64_t most;
        bool lattice;
    };
    // Market-split systems past the sizes that the meet in the middle ends
    // at once; small ones and two rows of wide values stay with it.
    const shape shapes[] = {
        {6, 50, 100, true}, {7, 60, 100, true},  {8, 70, 100, true},
        {9, 80, 100, true}, {3, 20, 100, false}, {2, 30, std::int64_t{1} << 20, false},
    };
    for (const shape &sh : shapes) {
        const system s = random_system(static_cast<unsigned>(sh.n), sh.m, sh.n, 0, sh.most, true);
        zeroset::options o;
        o.threads = 15;
        const std::vector<std::span<const std::int64_t>> columns = s.columns();
        const zeroset::plan p = zeroset::make_plan(columns, s.targets, o);
        // Tests both directions at once: where the table says false, any engine but the lattice
        // will do. Only the plan is made and nothing is searched, which is why eighty values cost
        // little here.
        EXPECT_EQ(p.method == zeroset::engine::lattice, sh.lattice)
            << sh.m << " rows of " << sh.n << ": " << zeroset::to_string(p.method);
    }
}

TEST(Lattice, StopsOnItsFirstProgressReport)
{
    // Two rows of 0..2 over sixty values: a kernel lattice of dimension 59
    // whose ball of radius sqrt(61) holds some 10^30 vectors, which no
    // machine enumerates.
    const system s = random_system(21, 2, 60, 0, 2, true);
    std::stop_source stop;
    zeroset::options o;
    o.method = zeroset::engine::lattice;
    o.threads = 2;
    o.stop = stop.get_token();
    // The callback holds stop by reference, so stop has to outlive the search. Asking again on
    // later reports does no harm, as a stop_source acts on the first request alone.
    o.progress = [&](double) { stop.request_stop(); };
    const std::vector<std::span<const std::int64_t>> columns = s.columns();
    const zeroset::result r = zeroset::find(columns, s.targets, o);
    EXPECT_EQ(r.outcome, zeroset::status::stopped);
    // A stopped search may hand back subsets it has met, but it must not claim that any of them
    // come first in the ranking, nor give a count.
    EXPECT_EQ(r.proven_first, 0U);
    EXPECT_EQ(r.count, std::nullopt);
    // The list may be empty here; whatever it does hold must still be a true solution.
    for (const zeroset::subset &sub : r.subsets) {
        EXPECT_TRUE(s.solved_by(sub.indices));
    }
}

} // namespace
