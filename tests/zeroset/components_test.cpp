// Values of several components: every engine, on the exact encoding and on
// the mixture modulo 2^64, gives what a brute force over the components in
// 128 bits gives; a match of the mixed sums that is no match of every
// component is never an answer; one column is the one-component search.
#include "brute.hpp"
#include "components.hpp"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using zeroset::detail::components_path;
using zeroset_test::exact_sum;

constexpr std::int64_t half = std::int64_t{1} << 62;

// Columns of values and a target each, and the spans that the API takes.
struct instance {
    std::vector<std::vector<std::int64_t>> columns;
    std::vector<std::int64_t> targets;
    std::vector<std::span<const std::int64_t>> spans;

    instance(std::vector<std::vector<std::int64_t>> c, std::vector<std::int64_t> t)
        : columns(std::move(c)), targets(std::move(t))
    {
        spans.assign(columns.begin(), columns.end());
    }
    instance(const instance &) = delete;
    instance &operator=(const instance &) = delete;
    instance(instance &&) = delete;
    instance &operator=(instance &&) = delete;
    ~instance() = default;

    [[nodiscard]] std::size_t n() const { return columns.front().size(); }
    [[nodiscard]] exact_sum sum(std::size_t c, std::uint64_t mask) const
    {
        exact_sum s = 0;
        for (std::size_t i = 0; i < n(); ++i) {
            s += ((mask >> i) & 1U) != 0 ? columns[c][i] : 0;
        }
        return s;
    }
    [[nodiscard]] bool adds_up(std::uint64_t mask) const
    {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (sum(c, mask) != targets[c]) {
                return false;
            }
        }
        return true;
    }
    // Every mask that adds up in every component, increasing: each sum
    // stepped from mask k to k + 1, which drops the values under k's
    // trailing ones and adds the one at its lowest zero.
    [[nodiscard]] std::vector<std::uint64_t> brute() const
    {
        const std::size_t m = columns.size();
        std::vector<std::vector<exact_sum>> below(m, std::vector<exact_sum>(n() + 1, 0));
        for (std::size_t c = 0; c < m; ++c) {
            for (std::size_t i = 0; i < n(); ++i) {
                below[c][i + 1] = below[c][i] + columns[c][i];
            }
        }
        std::vector<exact_sum> sums(m, 0);
        std::vector<std::uint64_t> all;
        for (std::uint64_t k = 0; k + 1 < std::uint64_t{1} << n(); ++k) {
            const auto b = static_cast<std::size_t>(std::countr_one(k));
            bool hit = true;
            for (std::size_t c = 0; c < m; ++c) {
                sums[c] += columns[c][b] - below[c][b];
                hit = hit && sums[c] == targets[c];
            }
            if (hit) {
                all.push_back(k + 1);
            }
        }
        return all;
    }
    [[nodiscard]] std::string text() const
    {
        std::ostringstream out;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            out << "column " << c + 1 << ":";
            for (const std::int64_t v : columns[c]) {
                out << ' ' << v;
            }
            out << " = " << targets[c] << "; ";
        }
        return out.str();
    }
};

// The masks of a result, after checking that each subset adds up in every
// component in whole numbers and carries the targets as its sums.
std::vector<std::uint64_t> masks_of(const zeroset::result &r, const instance &in)
{
    std::vector<std::uint64_t> masks;
    for (const zeroset::subset &s : r.subsets) {
        const std::uint64_t mask = zeroset::mask_of(s.indices);
        EXPECT_TRUE(in.adds_up(mask)) << "a subset that does not add up in every component: " << mask;
        EXPECT_EQ(s.mask, mask);
        EXPECT_EQ(s.sums, in.targets);
        EXPECT_EQ(s.sum, in.targets.front());
        masks.push_back(mask);
    }
    return masks;
}

std::vector<std::uint64_t> first(std::vector<std::uint64_t> all, zeroset::order ranking, std::size_t limit,
                                 std::size_t max_size = 0)
{
    std::erase_if(
        all, [&](std::uint64_t m) { return max_size != 0 && static_cast<std::size_t>(std::popcount(m)) > max_size; });
    if (ranking == zeroset::order::fewest) {
        std::stable_sort(all.begin(), all.end(),
                         [](std::uint64_t a, std::uint64_t b) { return std::popcount(a) < std::popcount(b); });
    }
    all.resize(std::min(all.size(), limit));
    return all;
}

zeroset::options with(zeroset::engine method, int threads, std::size_t limit, zeroset::order ranking)
{
    zeroset::options o;
    o.method = method;
    o.threads = threads;
    o.limit = limit;
    o.ranking = ranking;
    o.memory_budget = std::size_t{64} << 20;
    return o;
}

zeroset::result find_by(const instance &in, const zeroset::options &o, components_path path,
                        std::span<const std::uint64_t> multipliers = {})
{
    const std::vector<std::uint64_t> fixed = zeroset::detail::mixing_multipliers(in.columns.size());
    return zeroset::detail::find_components(in.spans, in.targets, o, path, multipliers.empty() ? fixed : multipliers);
}

// What a column holds: small values, whose sums the encoding holds; small
// multiples of 8, whose mixture shares the factor 8, which a search of the
// mixture must not divide out (its sums match only modulo 2^64); or values
// near +-2^62, whose sums pass 64 bits in every component and which only
// the mixture takes: `large`, where the subset drawn for the targets holds
// as many of each sign (so it adds up), or `wrapped`, where its sums pass
// 64 bits and the targets are them modulo 2^64 (so that the mixture matches
// it, and no component does).
enum class kind { small, even, large, wrapped };

// m columns of n values of a kind. The targets are a random subset's sums;
// now and then one component's is moved by one.
// The subset drawn for the targets is returned.
std::uint64_t draw(std::mt19937_64 &gen, std::size_t m, std::size_t n, kind k,
                   std::vector<std::vector<std::int64_t>> &c, std::vector<std::int64_t> &t)
{
    const bool large = k == kind::large || k == kind::wrapped;
    std::uniform_int_distribution<std::int64_t> small(-3, 3);
    std::uniform_int_distribution<std::int64_t> near(-8, 8);
    std::uniform_int_distribution<int> sign(0, 1);
    c.assign(m, std::vector<std::int64_t>(n));
    for (auto &column : c) {
        for (std::int64_t &v : column) {
            v = large ? (sign(gen) == 0 ? half : -half) + near(gen) : small(gen) * (k == kind::even ? 8 : 1);
        }
    }
    std::uniform_int_distribution<std::uint64_t> mask(1, (std::uint64_t{1} << n) - 1);
    std::uint64_t chosen = mask(gen);
    if (k == kind::wrapped) {
        chosen |= 3; // two values of one sign at least
    }
    for (auto &column : c) {
        bool positive = sign(gen) == 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (((chosen >> i) & 1U) != 0 && large) {
                const std::int64_t offset = column[i] > 0 ? column[i] - half : column[i] + half;
                column[i] = (positive ? half : -half) + offset;
                positive = k == kind::large ? !positive : positive;
            }
        }
    }
    t.assign(m, 0);
    for (std::size_t r = 0; r < m; ++r) {
        exact_sum s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            s += ((chosen >> i) & 1U) != 0 ? c[r][i] : 0;
        }
        // Past 64 bits a component's target is its sum modulo 2^64: no
        // subset reaches it exactly, but the mixture of every component
        // still matches that subset's modulo 2^64.
        t[r] = static_cast<std::int64_t>(static_cast<std::uint64_t>(s));
    }
    if (k != kind::wrapped && std::uniform_int_distribution<int>(0, 4)(gen) == 0) {
        t[m - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(t[m - 1]) + 1);
    }
    return chosen;
}

TEST(Components, EveryEngineOrderLimitAndCountAsTheBruteForce)
{
    std::mt19937_64 gen(29);
    int round = 0;
    int wide_answers = 0;
    int false_matches = 0;
    using zeroset::engine;
    using zeroset::order;
    for (const std::size_t n : {std::size_t{5}, std::size_t{11}, std::size_t{14}}) {
        for (const std::size_t m : {std::size_t{2}, std::size_t{3}}) {
            for (const kind drawn : {kind::small, kind::even, kind::large, kind::wrapped}) {
                const bool large = drawn == kind::large || drawn == kind::wrapped;
                std::vector<std::vector<std::int64_t>> c;
                std::vector<std::int64_t> t;
                const std::uint64_t chosen = draw(gen, m, n, drawn, c, t);
                const instance in(std::move(c), std::move(t));
                const std::vector<std::uint64_t> all = in.brute();
                wide_answers += large && !all.empty() ? 1 : 0;
                // Its mixed sums match the target's modulo 2^64, each component's do.
                false_matches += drawn == kind::wrapped && !in.adds_up(chosen) ? 1 : 0;
                // The encoding exists for the small values only; the mixture always.
                std::vector<components_path> paths{components_path::mixed};
                if (!large) {
                    paths.push_back(components_path::encoded);
                }
                for (const components_path path : paths) {
                    const bool encoded = path == components_path::encoded;
                    for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
                        const int threads = 1 + round++ % 3;
                        SCOPED_TRACE(in.text() + (encoded ? "encoded" : "mixed") + " limit " + std::to_string(limit) +
                                     " threads " + std::to_string(threads));
                        const auto takes = [&](engine e) {
                            return (e != engine::quarters || n >= 8) && (e != engine::dp || encoded);
                        };
                        for (const engine e : {engine::automatic, engine::mitm, engine::quarters, engine::dp}) {
                            if (!takes(e)) {
                                continue;
                            }
                            const zeroset::result r = find_by(in, with(e, threads, limit, order::smallest), path);
                            EXPECT_EQ(masks_of(r, in), first(all, order::smallest, limit)) << zeroset::to_string(e);
                            EXPECT_EQ(r.outcome, all.empty() ? zeroset::status::none : zeroset::status::found);
                            zeroset::options counted = with(e, threads, limit, order::smallest);
                            counted.count = true;
                            const zeroset::result k = find_by(in, counted, path);
                            EXPECT_EQ(k.count, std::optional<std::uint64_t>(all.size())) << zeroset::to_string(e);
                            EXPECT_EQ(masks_of(k, in), first(all, order::smallest, limit)) << zeroset::to_string(e);
                        }
                        for (const engine e :
                             {engine::automatic, engine::mitm, engine::ksum, engine::quarters, engine::dp}) {
                            for (const std::size_t max_size : {std::size_t{0}, std::size_t{2}}) {
                                if (!takes(e) || (max_size != 0 && (e == engine::mitm || e == engine::dp))) {
                                    continue;
                                }
                                zeroset::options o = with(e, threads, limit, order::fewest);
                                o.max_size = max_size;
                                const zeroset::result r = find_by(in, o, path);
                                const std::vector<std::uint64_t> want = first(all, order::fewest, limit, max_size);
                                EXPECT_EQ(masks_of(r, in), want) << zeroset::to_string(e) << " max " << max_size;
                                if (e == engine::dp) {
                                    continue; // it counts no size apart
                                }
                                o.count = true;
                                const zeroset::result k = find_by(in, o, path);
                                EXPECT_EQ(masks_of(k, in), want) << zeroset::to_string(e) << " max " << max_size;
                                const std::vector<std::uint64_t> sized =
                                    first(all, order::fewest, all.size(), max_size);
                                const auto size_of_answer = want.empty() ? 0 : std::popcount(want.front());
                                EXPECT_EQ(k.count,
                                          std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::count_if(
                                              sized.begin(), sized.end(),
                                              [&](std::uint64_t x) { return std::popcount(x) == size_of_answer; }))))
                                    << zeroset::to_string(e) << " max " << max_size;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(wide_answers, 3) << "the draws must hold answers whose component sums pass 64 bits";
    EXPECT_GT(false_matches, 3) << "the draws must hold subsets whose mixture matches, but no component";
}

// Shards, resume points and ranges: the parts of an instance searched
// apart meet in the whole answer, by the mixture as by the encoding.
TEST(Components, ShardsAndResumePointsMeetInTheWholeAnswer)
{
    std::mt19937_64 gen(30);
    using zeroset::engine;
    using zeroset::order;
    for (const bool large : {false, true}) {
        std::vector<std::vector<std::int64_t>> c;
        std::vector<std::int64_t> t;
        static_cast<void>(draw(gen, 2, 15, large ? kind::large : kind::small, c, t));
        for (std::size_t k = 0; k < 2; ++k) {
            if (large) {
                // Values near +-2^62 of one sign pass 64 bits: the planted
                // answer holds two of each.
                c[k][1] = half;
                c[k][4] = -half;
                c[k][9] = half + 1;
                c[k][14] = -half + static_cast<std::int64_t>(k);
            }
            t[k] = c[k][1] + c[k][4] + c[k][9] + c[k][14];
        }
        const instance in(std::move(c), std::move(t));
        const std::vector<std::uint64_t> all = in.brute();
        ASSERT_FALSE(all.empty());
        const components_path path = large ? components_path::mixed : components_path::encoded;
        SCOPED_TRACE(in.text());
        const std::size_t every = all.size() + 1;

        std::vector<std::uint64_t> joined;
        for (std::uint64_t part = 1; part <= 3; ++part) {
            zeroset::options o = with(engine::mitm, 2, every, order::smallest);
            o.part = {part, 3};
            const std::vector<std::uint64_t> masks = masks_of(find_by(in, o, path), in);
            joined.insert(joined.end(), masks.begin(), masks.end());
        }
        EXPECT_EQ(joined, all);

        zeroset::options resumed = with(engine::mitm, 2, every, order::smallest);
        resumed.resume_from = std::uint64_t{1} << 12;
        std::vector<std::uint64_t> later = all;
        std::erase_if(later, [](std::uint64_t m) { return m < std::uint64_t{1} << 12; });
        EXPECT_EQ(masks_of(find_by(in, resumed, path), in), later);

        // By size: every subset of fewer than 3 values settled, and of 3
        // those whose highest index is below 8.
        zeroset::options by_size = with(engine::ksum, 2, every, order::fewest);
        by_size.resume_at = zeroset::size_point{3, 8};
        std::vector<std::uint64_t> rest = all;
        std::erase_if(rest, [](std::uint64_t m) {
            return std::popcount(m) < 3 || (std::popcount(m) == 3 && std::bit_width(m) - 1 < 8);
        });
        EXPECT_EQ(masks_of(find_by(in, by_size, path), in), first(rest, order::fewest, every));

        // The quarters engine's parts of its residues hold every answer once.
        std::set<std::uint64_t> seen;
        std::uint64_t counted = 0;
        for (std::uint64_t part = 1; part <= 3; ++part) {
            zeroset::options o = with(engine::quarters, 2, every, order::smallest);
            o.part = {part, 3};
            o.count = true;
            const zeroset::result r = find_by(in, o, path);
            for (const std::uint64_t m : masks_of(r, in)) {
                EXPECT_TRUE(seen.insert(m).second) << "mask " << m << " in two parts";
            }
            counted += r.count.value_or(0);
        }
        EXPECT_EQ(std::vector<std::uint64_t>(seen.begin(), seen.end()), all);
        EXPECT_EQ(counted, all.size());

        // The caller's ranges, handed out in two.
        std::vector<zeroset::mask_range> ranges{{1, 999}, {1000, (std::uint64_t{1} << 15) - 1}};
        std::size_t next = 0;
        std::vector<std::uint64_t> done;
        zeroset::options o = with(engine::mitm, 2, every, order::smallest);
        o.ranges.next = [&]() -> std::optional<zeroset::mask_range> {
            return next < ranges.size() ? std::optional(ranges[next++]) : std::nullopt;
        };
        o.ranges.done = [&](const zeroset::mask_range &, const std::vector<std::uint64_t> &found) {
            done.insert(done.end(), found.begin(), found.end());
        };
        EXPECT_EQ(masks_of(find_by(in, o, path), in), all);
        std::sort(done.begin(), done.end());
        EXPECT_EQ(done, all);
    }
}

// A quarters search of 40 values, stopped at each progress report and
// resumed from its proven residue, ends with the whole search's answer: of
// three columns mixed, and of two whose spans the encoding holds.
TEST(Components, StoppedAndResumedQuartersSearchEndsWithTheWholeAnswer)
{
    std::mt19937_64 gen(31);
    for (const bool mixed : {true, false}) {
        std::uniform_int_distribution<std::int64_t> value(mixed ? -(std::int64_t{1} << 40) : 0,
                                                          std::int64_t{1} << (mixed ? 40 : 20));
        std::vector<std::vector<std::int64_t>> c(mixed ? 3 : 2, std::vector<std::int64_t>(40));
        for (auto &column : c) {
            for (std::int64_t &v : column) {
                v = value(gen);
            }
        }
        std::vector<std::int64_t> t(c.size());
        for (std::size_t k = 0; k < c.size(); ++k) {
            t[k] = c[k][39] + c[k][30] + c[k][20] + c[k][1];
        }
        const instance in(std::move(c), std::move(t));
        ASSERT_EQ(!zeroset::detail::encode(in.spans, in.targets), mixed);
        for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
            SCOPED_TRACE(std::string(mixed ? "mixed " : "encoded ") + zeroset::to_string(ranking));
            const zeroset::result whole =
                zeroset::find(in.spans, in.targets, with(zeroset::engine::quarters, 2, 3, ranking));
            ASSERT_EQ(whole.outcome, zeroset::status::found);
            EXPECT_EQ(whole.subsets.front().indices, (std::vector<std::size_t>{1, 20, 30, 39}));
            std::set<std::uint64_t> seen;
            std::optional<std::uint64_t> from;
            zeroset::status outcome = zeroset::status::stopped;
            int runs = 0;
            for (; outcome == zeroset::status::stopped && runs < 5000; ++runs) {
                // One thread: a report past the ordered pass's share follows a
                // residue settled in order.
                std::stop_source source;
                zeroset::options o = with(zeroset::engine::quarters, 1, 3, ranking);
                o.stop = source.get_token();
                o.progress = [&](double f) {
                    if (f > zeroset::detail::quarters_ordered_share) {
                        source.request_stop();
                    }
                };
                o.resume_residue = from;
                const zeroset::result r = zeroset::find(in.spans, in.targets, o);
                for (const std::uint64_t m : masks_of(r, in)) {
                    seen.insert(m);
                }
                outcome = r.outcome;
                if (outcome == zeroset::status::stopped && r.proven_residue) {
                    EXPECT_TRUE(!from || *r.proven_residue > *from) << "no run settles nothing";
                    from = r.proven_residue;
                }
            }
            ASSERT_NE(outcome, zeroset::status::stopped);
            EXPECT_GT(runs, 2);
            EXPECT_EQ(first({seen.begin(), seen.end()}, ranking, 3), masks_of(whole, in));
        }
    }
}

// The resumable search of several components, stopped as soon as a stretch
// settles a residue and resumed from the claim it reached, again and again,
// ends with the answer of one whole search, whatever the limit and the part
// of the residues: of three columns mixed, and of two the encoding holds.
// Its subsets carry every component's sum.
TEST(Components, ResumableSearchStoppedAndResumedFromItsClaimEndsWithTheWholeAnswer)
{
    std::mt19937_64 gen(33);
    for (const bool mixed : {true, false}) {
        std::uniform_int_distribution<std::int64_t> value(mixed ? -(std::int64_t{1} << 40) : 0,
                                                          std::int64_t{1} << (mixed ? 40 : 20));
        std::vector<std::vector<std::int64_t>> c(mixed ? 3 : 2, std::vector<std::int64_t>(28));
        for (auto &column : c) {
            for (std::int64_t &v : column) {
                v = value(gen);
            }
        }
        std::vector<std::int64_t> t(c.size());
        for (std::size_t k = 0; k < c.size(); ++k) {
            // Above the masks searched first, so that the residues hold it.
            t[k] = c[k][3] + c[k][20] + c[k][27];
        }
        const instance in(std::move(c), std::move(t));
        ASSERT_EQ(!zeroset::detail::encode(in.spans, in.targets), mixed);
        const std::uint64_t drawn = (std::uint64_t{1} << 3) | (std::uint64_t{1} << 20) | (std::uint64_t{1} << 27);
        for (const std::size_t limit : {std::size_t{1}, std::size_t{6}}) {
            bool seen = false; // the subset drawn, in one part or the other
            for (const std::uint64_t part : {1U, 2U}) {
                SCOPED_TRACE(std::string(mixed ? "mixed" : "encoded") + " limit " + std::to_string(limit) + " part " +
                             std::to_string(part));
                zeroset::options o = with(zeroset::engine::quarters, 2, limit, zeroset::order::smallest);
                o.part = zeroset::shard{part, 2};
                const zeroset::result whole = zeroset::find(in.spans, in.targets, o);
                zeroset::claim from;
                zeroset::result r;
                int runs = 0;
                do {
                    ASSERT_LT(++runs, 200) << "each run settles a residue";
                    std::stop_source stop;
                    zeroset::options each = o;
                    each.stop = stop.get_token();
                    const std::optional<std::uint64_t> start = from.proven_residue;
                    zeroset::claim last;
                    r = zeroset::find_resumable(
                        in.spans, in.targets, each, from, 1e-4, [&](const zeroset::claim &now, bool) {
                            if (now.proven_residue && (!start || *now.proven_residue > *start)) {
                                stop.request_stop();
                            }
                            last = now;
                        });
                    ASSERT_TRUE(last.proven_residue.has_value());
                    EXPECT_TRUE(!start || *last.proven_residue > *start || r.outcome != zeroset::status::stopped);
                    from = last;
                    static_cast<void>(masks_of(r, in));
                } while (r.outcome == zeroset::status::stopped);
                EXPECT_GT(runs, 1) << "stopped at least once";
                EXPECT_EQ(r.outcome, whole.outcome);
                const std::vector<std::uint64_t> masks = masks_of(r, in);
                EXPECT_EQ(masks, masks_of(whole, in));
                EXPECT_EQ(r.proven_residue, whole.used.residues.last + 1);
                seen = seen || std::find(masks.begin(), masks.end(), drawn) != masks.end();
            }
            EXPECT_TRUE(seen);
        }
    }
}

// A search by size of the mixture, stopped at its first progress report
// and resumed from its proven size, ends with the whole search's answer.
TEST(Components, StoppedAndResumedBySizeEndsWithTheWholeAnswer)
{
    std::mt19937_64 gen(36);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    std::vector<std::vector<std::int64_t>> c(2, std::vector<std::int64_t>(1500));
    for (auto &column : c) {
        for (std::int64_t &v : column) {
            v = value(gen);
        }
    }
    const std::vector<std::int64_t> t{c[0][100] + c[0][900] + c[0][1400], c[1][100] + c[1][900] + c[1][1400]};
    const instance in(std::move(c), std::vector<std::int64_t>(t));
    ASSERT_FALSE(zeroset::detail::encode(in.spans, in.targets));
    const zeroset::options whole = with(zeroset::engine::ksum, 2, 1, zeroset::order::fewest);
    const zeroset::result expected = zeroset::find(in.spans, in.targets, whole);
    ASSERT_EQ(expected.outcome, zeroset::status::found);
    EXPECT_EQ(expected.subsets.front().indices, (std::vector<std::size_t>{100, 900, 1400}));

    std::stop_source stop;
    zeroset::options first = whole;
    first.stop = stop.get_token();
    first.progress = [&stop](double) { stop.request_stop(); };
    const zeroset::result stopped = zeroset::find(in.spans, in.targets, first);
    ASSERT_EQ(stopped.outcome, zeroset::status::stopped);
    EXPECT_TRUE(stopped.subsets.empty());
    ASSERT_LE(stopped.proven_size.size, 3U);

    zeroset::options rest = whole;
    rest.resume_at = stopped.proven_size;
    const zeroset::result resumed = zeroset::find(in.spans, in.targets, rest);
    ASSERT_EQ(resumed.outcome, zeroset::status::found);
    EXPECT_EQ(resumed.subsets.front().indices, expected.subsets.front().indices);
    EXPECT_EQ(resumed.subsets.front().sums, t);
}

// With multipliers of 1, every value below mixes to 3 and so does the
// target: every subset of one value matches modulo 2^64, but only values
// 0 and 6 add up in both. The confirmation alone tells them apart.
TEST(Components, MixedSumsThatCollideAreConfirmedComponentByComponent)
{
    // Sixteen values: more masks than the direct scan before the tables.
    const instance in(
        {{1, 2, 0, 3, 4, -1, 1, 2, 0, 3, 5, -2, 4, 6, -3, 0}, {2, 1, 3, 0, -1, 4, 2, 1, 3, 0, -2, 5, -1, -3, 6, 3}},
        {1, 2});
    const std::vector<std::uint64_t> ones{1, 1};
    const std::vector<std::uint64_t> all = in.brute();
    ASSERT_EQ(all.front(), 1U);
    using zeroset::engine;
    for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
        for (const engine e : {engine::automatic, engine::mitm, engine::ksum, engine::quarters}) {
            if (e == engine::ksum && ranking == zeroset::order::smallest) {
                continue;
            }
            SCOPED_TRACE(std::string(zeroset::to_string(e)) + " " + zeroset::to_string(ranking));
            zeroset::options o = with(e, 2, all.size() + 1, ranking);
            o.count = true;
            const zeroset::result r = find_by(in, o, components_path::mixed, ones);
            EXPECT_EQ(masks_of(r, in), first(all, ranking, all.size() + 1));
            if (ranking == zeroset::order::smallest) {
                EXPECT_EQ(r.count, std::optional<std::uint64_t>(all.size()));
            }
        }
    }
}

// The same collisions with the quarters engine's masks kept in 128 bits, as
// for more than 64 values: its confirmation there is of every component too.
TEST(Components, MixedSumsThatCollideAreConfirmedInMasksOf128Bits)
{
    const instance in(
        {{1, 2, 0, 3, 4, -1, 1, 2, 0, 3, 5, -2, 4, 6, -3, 0}, {2, 1, 3, 0, -1, 4, 2, 1, 3, 0, -2, 5, -1, -3, 6, 3}},
        {1, 2});
    const std::vector<std::uint64_t> ones{1, 1};
    const zeroset::detail::mixture mixed = zeroset::detail::mix(in.spans, in.targets, ones);
    const std::vector<std::uint64_t> all = in.brute();
    for (const zeroset::order ranking : {zeroset::order::smallest, zeroset::order::fewest}) {
        zeroset::options o = with(zeroset::engine::quarters, 2, 4, ranking);
        o.count = true;
        const zeroset::plan pl = zeroset::detail::plan_mixed(mixed.values, mixed.target, o);
        zeroset::detail::run_control control(o.stop, o.progress);
        zeroset::detail::problem p{mixed.values, mixed.target, 4,  &o.ranges, ranking, true,   0,
                                   true,         {},           {}, {},        {},      nullptr};
        p.columns = in.spans;
        p.targets = in.targets;
        const zeroset::detail::engine_outcome out = zeroset::detail::run_quarters(p, pl, std::nullopt, control, true);
        std::vector<std::uint64_t> got;
        for (const std::vector<std::size_t> &indices : out.index_sets) {
            got.push_back(zeroset::mask_of(indices));
        }
        EXPECT_TRUE(out.complete);
        EXPECT_EQ(got, first(all, ranking, 4)) << zeroset::to_string(ranking);
        EXPECT_EQ(out.count, all.size());
    }
}

// Past 64 values, subsets have no mask: a search by size of 70 values of
// two components finds the three that were planted, in both paths.
TEST(Components, PastSixtyFourValuesBySize)
{
    std::mt19937_64 gen(33);
    std::uniform_int_distribution<std::int64_t> value(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    std::vector<std::vector<std::int64_t>> c(2, std::vector<std::int64_t>(70));
    for (auto &column : c) {
        for (std::int64_t &v : column) {
            v = value(gen);
        }
    }
    const std::vector<std::int64_t> t{c[0][5] + c[0][40] + c[0][69], c[1][5] + c[1][40] + c[1][69]};
    const instance in(std::move(c), std::vector<std::int64_t>(t));
    for (const components_path path : {components_path::automatic, components_path::mixed}) {
        const zeroset::result r = find_by(in, with(zeroset::engine::ksum, 2, 1, zeroset::order::fewest), path);
        ASSERT_EQ(r.outcome, zeroset::status::found);
        ASSERT_EQ(r.subsets.size(), 1U);
        EXPECT_EQ(r.subsets.front().indices, (std::vector<std::size_t>{5, 40, 69}));
        EXPECT_EQ(r.subsets.front().mask, std::nullopt);
        EXPECT_EQ(r.subsets.front().sums, t);
    }
}

// One column through the several-components API is the one-component find:
// the same plan, the same answers, each with its sum as its one sum.
TEST(Components, OneColumnIsTheOneComponentFind)
{
    std::mt19937_64 gen(32);
    const std::vector<std::int64_t> v = zeroset_test::random_values(gen, 18, 40);
    const std::int64_t target = v[2] + v[7] + v[11];
    const std::vector<std::span<const std::int64_t>> columns{v};
    const std::vector<std::int64_t> targets{target};
    using zeroset::engine;
    struct request {
        engine method;
        zeroset::order ranking;
        std::size_t limit;
        bool count;
        std::optional<zeroset::band> tolerance;
    };
    for (const request q : {request{engine::automatic, zeroset::order::smallest, 5, false, std::nullopt},
                            request{engine::dp, zeroset::order::smallest, 3, true, std::nullopt},
                            request{engine::quarters, zeroset::order::fewest, 4, true, std::nullopt},
                            request{engine::ksum, zeroset::order::fewest, 2, false, std::nullopt},
                            request{engine::mitm, zeroset::order::smallest, 6, false, zeroset::band{2, 3}}}) {
        SCOPED_TRACE(zeroset::to_string(q.method));
        zeroset::options o = with(q.method, 2, q.limit, q.ranking);
        o.count = q.count;
        o.tolerance = q.tolerance;
        const zeroset::result one = zeroset::find(v, target, o);
        const zeroset::result through = zeroset::find(columns, targets, o);
        const zeroset::plan planned = zeroset::make_plan(columns, targets, o);
        for (const zeroset::plan &p : {through.used, planned}) {
            EXPECT_EQ(p.method, one.used.method);
            EXPECT_EQ(p.low_bits, one.used.low_bits);
            EXPECT_EQ(p.residue_bits, one.used.residue_bits);
            EXPECT_EQ(p.table_bytes, one.used.table_bytes);
            EXPECT_EQ(p.sizes.size(), one.used.sizes.size());
        }
        EXPECT_EQ(through.outcome, one.outcome);
        EXPECT_EQ(through.count, one.count);
        EXPECT_EQ(through.proven_below, one.proven_below);
        ASSERT_EQ(through.subsets.size(), one.subsets.size());
        ASSERT_FALSE(one.subsets.empty());
        for (std::size_t i = 0; i < one.subsets.size(); ++i) {
            EXPECT_EQ(through.subsets[i].indices, one.subsets[i].indices);
            EXPECT_EQ(through.subsets[i].sum, one.subsets[i].sum);
            EXPECT_EQ(through.subsets[i].sums, std::vector<std::int64_t>{one.subsets[i].sum});
            EXPECT_TRUE(one.subsets[i].sums.empty());
        }
    }
}

// A target component that no subset's sums reach is answered as proven none
// with no work done, by the encoding and by the mixture, as a search that
// settled the whole space would write it.
TEST(Components, ATargetOutsideAComponentsSumsIsNoneWithoutASearch)
{
    using zeroset::engine;
    struct unreachable {
        std::vector<std::vector<std::int64_t>> columns;
        std::vector<std::int64_t> targets;
        engine method;
    };
    const std::vector<std::int64_t> base{3, -1, 4, 1, -5, 9, 2, 6, -5, 3};
    const std::vector<std::int64_t> large{half, -half, half, half, -half, half, 7, -half, 1, half};
    // Multiples of 4, each column's factor, which 2 is not.
    const std::vector<std::int64_t> fours{4, -8, 12, 16, 4, 20, -4, 8, 0, 4};
    const std::vector<std::int64_t> large_fours{half, -half, half + 4, half, -half, half, 8, -half, 4, half};
    for (const unreachable &u :
         {unreachable{{base, base}, {1, 100}, engine::automatic}, unreachable{{base, base}, {-20, 0}, engine::dp},
          unreachable{{base, base}, {1, 100}, engine::quarters}, unreachable{{large, base}, {half, 38}, engine::mitm},
          unreachable{{base, large}, {-13, 0}, engine::automatic}, unreachable{{base, fours}, {3, 2}, engine::dp},
          unreachable{{large_fours, base}, {half + 2, 3}, engine::automatic},
          unreachable{{large_fours, base}, {half + 2, 3}, engine::quarters}}) {
        const instance in(std::vector<std::vector<std::int64_t>>(u.columns), std::vector<std::int64_t>(u.targets));
        SCOPED_TRACE(in.text());
        const zeroset::options o = with(u.method, 2, 1, zeroset::order::smallest);
        const zeroset::result r = zeroset::find(in.spans, in.targets, o);
        EXPECT_EQ(r.outcome, zeroset::status::none);
        EXPECT_EQ(r.work_done, 0);
        EXPECT_EQ(r.proven_first, 0U);
        EXPECT_EQ(r.used.method, zeroset::make_plan(in.spans, in.targets, o).method);
        if (r.used.method != engine::quarters) {
            EXPECT_EQ(r.proven_below, std::uint64_t{1} << in.n());
        }
    }
}

// Each column divided by the factor its values share: columns of multiples
// of 10^7 up to 10^9, whose spans multiply past 2^62 as given, fit the
// encoding divided, so that dp takes them, and every engine answers as the
// brute force does, with the sums of the columns as given.
TEST(Components, EachColumnsFactorIsDividedOut)
{
    std::mt19937_64 gen(34);
    std::uniform_int_distribution<std::int64_t> hundredth(0, 100);
    std::vector<std::vector<std::int64_t>> c(2, std::vector<std::int64_t>(13));
    for (auto &column : c) {
        for (std::int64_t &v : column) {
            v = hundredth(gen) * 10'000'000;
        }
    }
    c[1][0] = 10'000'000; // the second column's factor exactly 10^7
    std::vector<std::int64_t> t(2);
    for (std::size_t k = 0; k < 2; ++k) {
        t[k] = c[k][2] + c[k][5] + c[k][12];
    }
    const instance in(std::move(c), std::move(t));
    const std::vector<std::uint64_t> all = in.brute();
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(zeroset::detail::encode(in.spans, in.targets)) << "the columns as given must not fit the encoding";
    for (const zeroset::engine e : {zeroset::engine::dp, zeroset::engine::mitm, zeroset::engine::quarters}) {
        for (const components_path path : {components_path::automatic, components_path::mixed}) {
            if (e == zeroset::engine::dp && path == components_path::mixed) {
                continue;
            }
            zeroset::options o = with(e, 2, all.size() + 1, zeroset::order::smallest);
            o.count = true;
            const zeroset::result r = find_by(in, o, path);
            EXPECT_EQ(r.used.method, e);
            EXPECT_EQ(masks_of(r, in), all) << zeroset::to_string(e);
            EXPECT_EQ(r.count, std::optional<std::uint64_t>(all.size()));
        }
    }
}

// Every refusal comes before any search, of the kind and with the words
// that say what is wrong.
TEST(Components, RefusalsSayWhatIsWrong)
{
    const std::vector<std::int64_t> six{1, 2, 3, 4, 5, 6};
    const std::vector<std::int64_t> five{1, 2, 3, 4, 5};
    const std::vector<std::int64_t> large{half, -half, half, -half, half, 3};
    struct refusal {
        std::vector<std::span<const std::int64_t>> columns;
        std::vector<std::int64_t> targets;
        zeroset::options opts;
        zeroset::error_kind kind;
        std::string says;
        std::string option;
    };
    zeroset::options tolerance;
    tolerance.tolerance = zeroset::band{1, 1};
    zeroset::options dp;
    dp.method = zeroset::engine::dp;
    const std::vector<refusal> refusals{
        {{}, {}, {}, zeroset::error_kind::invalid_input, "no column of values", ""},
        {{six, five}, {1, 1}, {}, zeroset::error_kind::invalid_input, "column 2 holds 5 values; column 1 holds 6", ""},
        {{six, six, five}, {1, 1, 1}, {}, zeroset::error_kind::invalid_input, "column 3 holds 5 values", ""},
        {{six, six}, {1}, {}, zeroset::error_kind::invalid_input, "1 target for 2 columns", ""},
        {{six}, {1, 2}, {}, zeroset::error_kind::invalid_input, "2 targets for 1 column", ""},
        {{six, six}, {1, 1}, tolerance, zeroset::error_kind::invalid_options, "tolerance", "tolerance"},
        {{six, large, large}, {1, 1, 1}, dp, zeroset::error_kind::no_plan, "multiply past 2^62", ""},
    };
    for (const refusal &f : refusals) {
        // find, make_plan, and the resumable search, each refused alike.
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(f.says + " by way " + std::to_string(way));
            try {
                if (way == 1) {
                    static_cast<void>(zeroset::make_plan(f.columns, f.targets, f.opts));
                } else if (way == 2) {
                    static_cast<void>(zeroset::find_resumable(f.columns, f.targets, f.opts, {}, 1, {}));
                } else {
                    static_cast<void>(zeroset::find(f.columns, f.targets, f.opts));
                }
                ADD_FAILURE() << "not refused";
            } catch (const zeroset::error &e) {
                EXPECT_EQ(e.kind(), f.kind);
                EXPECT_NE(std::string(e.what()).find(f.says), std::string::npos) << e.what();
                EXPECT_EQ(e.option(), f.option);
            }
        }
    }
    // dp takes the same components where their spans are encoded.
    const std::vector<std::span<const std::int64_t>> encoded{six, six};
    const std::vector<std::int64_t> targets{7, 7};
    const zeroset::result r = zeroset::find(encoded, targets, dp);
    EXPECT_EQ(r.used.method, zeroset::engine::dp);
    ASSERT_EQ(r.outcome, zeroset::status::found);
    EXPECT_EQ(r.subsets.front().indices, (std::vector<std::size_t>{0, 1, 3}));
}

// ms_03_050_002 of the market-split instances (Cornuejols and Dawande, as
// QOBLIB keeps them, CC BY 4.0): three rows of twenty coefficients and their
// right-hand sides. Every answer satisfies A x = b, by either path, and they
// are all the answers there are.
TEST(Components, MarketSplitInstanceIsSolved)
{
    const instance in({{46, 8, 29, 40, 28, 11, 34, 31, 31, 50, 13, 40, 27, 44, 25, 27, 16, 43, 45, 10},
                       {40, 15, 23, 38, 15, 36, 46, 1, 26, 27, 23, 1, 6, 45, 7, 42, 10, 17, 10, 7},
                       {16, 6, 10, 31, 0, 32, 22, 43, 47, 38, 30, 45, 5, 23, 12, 22, 26, 47, 15, 45}},
                      {299, 217, 257});
    const std::vector<std::uint64_t> all = in.brute();
    ASSERT_FALSE(all.empty());
    for (const components_path path : {components_path::automatic, components_path::encoded, components_path::mixed}) {
        zeroset::options o = with(zeroset::engine::automatic, 2, all.size() + 1, zeroset::order::smallest);
        o.count = true;
        const zeroset::result r = find_by(in, o, path);
        EXPECT_EQ(r.outcome, zeroset::status::found);
        EXPECT_EQ(masks_of(r, in), all);
        EXPECT_EQ(r.count, std::optional<std::uint64_t>(all.size()));
        for (const zeroset::subset &s : r.subsets) {
            for (std::size_t row = 0; row < 3; ++row) {
                std::int64_t ax = 0;
                for (const std::size_t i : s.indices) {
                    ax += in.columns[row][i];
                }
                EXPECT_EQ(ax, in.targets[row]) << "row " << row + 1;
            }
        }
    }
}

} // namespace
