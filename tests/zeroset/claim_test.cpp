// Cursors, claims and combine: parts searched apart and combined claim what
// the whole does, in either grouping, with limits, counts and stopped parts.
#include "brute.hpp"
#include "settle.hpp"

#include <zeroset/claim.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using zeroset::claim;
using zeroset::order;
using zeroset::status;
using zeroset_test::brute_fewest;
using zeroset_test::brute_force;
using zeroset_test::describe;
using zeroset_test::random_values;

std::vector<std::size_t> indices_of(std::uint64_t m)
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < 64; ++i) {
        if (((m >> i) & 1U) != 0) {
            indices.push_back(i);
        }
    }
    return indices;
}

std::vector<std::vector<std::size_t>> sets_of(const std::vector<std::uint64_t> &masks)
{
    std::vector<std::vector<std::size_t>> sets;
    sets.reserve(masks.size());
    for (const std::uint64_t m : masks) {
        sets.push_back(indices_of(m));
    }
    return sets;
}

void expect_same(const claim &got, const claim &want, const std::string &what)
{
    EXPECT_EQ(got.state, want.state) << what;
    EXPECT_EQ(got.kept, want.kept) << what;
    EXPECT_EQ(got.proven_below, want.proven_below) << what;
    EXPECT_EQ(got.proven_residue, want.proven_residue) << what;
    EXPECT_EQ(got.count, want.count) << what;
    ASSERT_EQ(got.counted_sizes.has_value(), want.counted_sizes.has_value()) << what;
    if (got.counted_sizes) {
        EXPECT_EQ(got.counted_sizes->least, want.counted_sizes->least) << what;
        EXPECT_EQ(got.counted_sizes->most, want.counted_sizes->most) << what;
    }
    EXPECT_EQ(got.space.has_value(), want.space.has_value()) << what;
    if (got.space && want.space) {
        EXPECT_EQ(got.space->first, want.space->first) << what;
        EXPECT_EQ(got.space->last, want.space->last) << what;
    }
}

zeroset::options search(order ranking, std::size_t limit, bool count, zeroset::engine method)
{
    zeroset::options o;
    o.method = method;
    o.ranking = ranking;
    o.limit = limit;
    o.count = count;
    o.threads = 1;
    return o;
}

struct split_case {
    zeroset::engine method;
    std::size_t n;
    std::uint64_t parts;
};

// Shards of the masks (mitm) and of the residues (quarters), combined in
// order, all at once and grouped from either end, claim what one search of
// the whole claims: its subsets, its count and sizes, its proven point.
TEST(Combine, PartsSearchedApartMakeTheWhole)
{
    const split_case cases[] = {
        {zeroset::engine::mitm, 11, 2},     {zeroset::engine::mitm, 11, 5},     {zeroset::engine::mitm, 12, 64},
        {zeroset::engine::quarters, 12, 2}, {zeroset::engine::quarters, 13, 3},
    };
    std::mt19937_64 gen(25);
    for (const split_case &c : cases) {
        for (int round = 0; round < 6; ++round) {
            const std::vector<std::int64_t> v = random_values(gen, c.n, 12);
            for (const order ranking : {order::smallest, order::fewest}) {
                for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
                    for (const bool count : {false, true}) {
                        const std::string what = describe(v) + " " + zeroset::to_string(c.method) + " parts " +
                                                 std::to_string(c.parts) + " " + zeroset::to_string(ranking) +
                                                 " limit " + std::to_string(limit) + (count ? " count" : "");
                        const zeroset::options o = search(ranking, limit, count, c.method);
                        const claim whole = zeroset::claim_of(zeroset::find(v, 0, o), o, v.size());
                        const auto truth =
                            ranking == order::smallest ? brute_force(v, 0, limit) : brute_fewest(v, 0, limit);
                        ASSERT_EQ(whole.kept, sets_of(truth)) << what;
                        std::vector<claim> parts;
                        for (std::uint64_t k = 1; k <= c.parts; ++k) {
                            zeroset::options part = o;
                            part.part = zeroset::shard{k, c.parts};
                            parts.push_back(zeroset::claim_of(zeroset::find(v, 0, part), part, v.size()));
                        }
                        expect_same(zeroset::combine(parts), whole, what + " at once");
                        claim up = parts.front();
                        for (std::size_t k = 1; k < parts.size(); ++k) {
                            up = zeroset::combine(up, parts[k]);
                        }
                        claim down = parts.back();
                        for (std::size_t k = parts.size() - 1; k-- > 0;) {
                            down = zeroset::combine(parts[k], down);
                        }
                        // Counts of one size each add up only over the parts
                        // whose sizes are the fewest, whatever the grouping.
                        expect_same(up, whole, what + " from below");
                        expect_same(down, whole, what + " from above");
                    }
                }
            }
        }
    }
}

// A part stopped at a mask proves the masks below it: combined with settled
// parts, the whole is found when `limit` subsets lie below that point (those
// above it cannot come first) and is stopped there otherwise, however settled
// the parts above it are.
TEST(Combine, StoppedPartsProveWhatLiesBelowTheirPoint)
{
    std::mt19937_64 gen(52);
    for (int round = 0; round < 40; ++round) {
        const std::vector<std::int64_t> v = random_values(gen, 10, 6);
        const zeroset::mask_range all = zeroset::shard_range(10, {});
        const std::uint64_t cut = 1 + gen() % all.last;
        const std::uint64_t stop = cut + gen() % (all.last - cut + 1); // the lower part's point
        for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            const auto within = [&](std::uint64_t from, std::uint64_t to) {
                std::vector<std::uint64_t> in;
                for (const std::uint64_t m : brute_force(v, 0, ~std::size_t{0}, from)) {
                    if (m < to) {
                        in.push_back(m);
                    }
                }
                return in;
            };
            claim lower;
            lower.limit = limit;
            lower.values = v.size();
            lower.space = zeroset::mask_range{1, stop};
            lower.proven_below = cut; // stopped at cut: what lies at cut .. stop is what it happened to find
            std::vector<std::uint64_t> seen = within(1, cut);
            const std::vector<std::uint64_t> late = within(cut, stop + 1);
            if (!late.empty()) {
                seen.push_back(late.back());
            }
            seen.resize(std::min(seen.size(), limit));
            lower.kept = sets_of(seen);
            claim upper = lower;
            upper.space = zeroset::mask_range{stop + 1, all.last};
            upper.state = status::none;
            upper.proven_below = all.last + 1;
            upper.kept = sets_of(within(stop + 1, all.last + 1));
            upper.kept.resize(std::min(upper.kept.size(), limit));
            upper.state = upper.kept.empty() ? status::none : status::found;
            if (stop == all.last) {
                continue;
            }
            const claim both = zeroset::combine(lower, upper);
            const std::vector<std::uint64_t> below = within(1, cut);
            const std::string what = describe(v) + " cut " + std::to_string(cut) + " limit " + std::to_string(limit);
            if (below.size() >= limit) {
                EXPECT_EQ(both.state, status::found) << what;
                EXPECT_EQ(both.proven_below, all.last + 1) << what;
                EXPECT_EQ(both.kept, sets_of(brute_force(v, 0, limit))) << what;
            } else {
                EXPECT_EQ(both.state, status::stopped) << what;
                EXPECT_EQ(both.proven_below, cut) << what;
            }
        }
    }
}

// The resumable quarters search stopped as soon as a stretch has settled a
// residue, again and again, each run from the claim the last one reached:
// each run settles more, and the last ends with the answer of one whole
// search, whatever the limit and the part of the residues.
TEST(Resumable, StoppedAndResumedFromItsClaimEndsWithTheWholeAnswer)
{
    std::mt19937_64 gen(64);
    const std::vector<std::int64_t> v = random_values(gen, 28, std::int64_t{1} << 40);
    // Answers above the masks searched first, so that the residues hold them.
    const std::int64_t target = v[3] + v[20] + v[27];
    for (const std::size_t limit : {std::size_t{1}, std::size_t{6}}) {
        for (const std::uint64_t part : {1U, 2U}) {
            zeroset::options o = search(order::smallest, limit, false, zeroset::engine::quarters);
            o.part = zeroset::shard{part, 2};
            const zeroset::result whole = zeroset::find(v, target, o);
            claim from;
            zeroset::result r;
            int runs = 0;
            do {
                ASSERT_LT(++runs, 200) << "each run settles a residue";
                std::stop_source stop;
                zeroset::options each = o;
                each.stop = stop.get_token();
                const std::optional<std::uint64_t> start = from.proven_residue;
                claim last;
                r = zeroset::find_resumable(v, target, each, from, 1e-4, [&](const claim &now, bool) {
                    if (now.proven_residue && (!start || *now.proven_residue > *start)) {
                        stop.request_stop();
                    }
                    last = now;
                });
                ASSERT_TRUE(last.proven_residue.has_value());
                EXPECT_TRUE(!start || *last.proven_residue > *start || r.outcome != status::stopped);
                EXPECT_EQ(r.proven_residue, last.proven_residue);
                from = last;
            } while (r.outcome == status::stopped);
            EXPECT_GT(runs, 1) << "stopped at least once";
            EXPECT_EQ(r.outcome, whole.outcome) << part;
            EXPECT_EQ(from.kept, zeroset::claim_of(whole, o, v.size()).kept) << "limit " << limit << " part " << part;
            EXPECT_EQ(r.proven_residue, whole.used.residues.last + 1);
        }
    }
}

// A time limit stops the resumable search of a space that no machine
// finishes (2^72 masks, 2^44 of them in the ordered pass alone), and what it
// reached is told once more, as its last.
TEST(Resumable, TheTimeLimitStopsItAndTheLastClaimIsTold)
{
    std::mt19937_64 gen(72);
    const std::vector<std::int64_t> v = random_values(gen, 72, std::int64_t{1} << 50);
    zeroset::options o = search(order::smallest, 1, false, zeroset::engine::quarters);
    o.time_limit = 0.2;
    int last = 0;
    const zeroset::result r = zeroset::find_resumable(v, 1, o, claim{}, 0.05, [&](const claim &now, bool is_last) {
        last += is_last ? 1 : 0;
        EXPECT_FALSE(now.settled());
    });
    EXPECT_EQ(r.outcome, status::stopped);
    EXPECT_EQ(last, 1);
}

// A claim whose first `limit` lie below the masks it searched in order is
// the answer, though the run resumed from it stops before searching more (a
// stop asked for at once, in an ordered pass of 2^32 masks): the rule that
// settles the claims of parts settles a resumed search too.
TEST(Resumable, AClaimWhoseFirstLieBelowItsOrderedPassIsTheAnswer)
{
    std::mt19937_64 gen(65);
    const std::vector<std::int64_t> v = random_values(gen, 64, std::int64_t{1} << 40);
    const std::int64_t target = v[0] + v[1]; // mask 3: neither value alone, as none is 0
    zeroset::options o = search(order::smallest, 1, false, zeroset::engine::quarters);
    std::stop_source stop;
    stop.request_stop();
    o.stop = stop.get_token();
    claim from;
    from.kept = {{0, 1}};
    from.proven_below = 4;
    claim last;
    const zeroset::result r =
        zeroset::find_resumable(v, target, o, from, 1.0, [&](const claim &now, bool) { last = now; });
    EXPECT_EQ(r.outcome, status::found);
    ASSERT_EQ(r.subsets.size(), 1U);
    EXPECT_EQ(r.subsets.front().indices, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(last.settled());
    EXPECT_EQ(r.proven_below, 0U) << "proven to the end of the 64 values' masks, 2^64";
}

// Parts of the residues, one of them stopped at a residue: the whole is
// stopped at that residue (the parts after it settle nothing from 0 on), its
// masks proven only below the first part's ordered pass, unless the first
// `limit` lie below that; its subsets are the first of all that were found.
TEST(Combine, AStoppedPartOfTheResiduesStopsTheWholeAtItsResidue)
{
    std::mt19937_64 gen(96);
    for (int round = 0; round < 8; ++round) {
        const std::vector<std::int64_t> v = random_values(gen, 16, 20);
        for (const std::size_t limit : {std::size_t{1}, std::size_t{4}}) {
            const zeroset::options o = search(order::smallest, limit, false, zeroset::engine::quarters);
            const claim whole = zeroset::claim_of(zeroset::find(v, 0, o), o, v.size());
            for (std::uint64_t stopped = 1; stopped <= 3; ++stopped) {
                std::vector<claim> parts;
                std::vector<std::vector<std::size_t>> found;
                for (std::uint64_t k = 1; k <= 3; ++k) {
                    zeroset::options part = o;
                    part.part = zeroset::shard{k, 3};
                    const zeroset::result r = zeroset::find(v, 0, part);
                    claim c = zeroset::claim_of(r, part, v.size());
                    if (k == stopped) {
                        // Stopped after its first residue, with what it found there.
                        c.state = status::stopped;
                        c.proven_residue = c.residues->first + 1;
                        std::erase_if(c.kept, [&](const std::vector<std::size_t> &s) {
                            return s.back() >= static_cast<std::size_t>(r.used.ordered_bits) &&
                                   zeroset::residue_of(r.used.quarter_sizes, r.used.residue_bits, s,
                                                       [&](std::size_t i) { return v[i]; }) != c.residues->first;
                        });
                    }
                    found.insert(found.end(), c.kept.begin(), c.kept.end());
                    parts.push_back(c);
                }
                const claim both = zeroset::combine(parts);
                zeroset::keep_first(found, {}, limit, order::smallest);
                const std::string what =
                    describe(v) + " limit " + std::to_string(limit) + " part " + std::to_string(stopped) + " stopped";
                EXPECT_EQ(both.kept, found) << what;
                EXPECT_FALSE(both.count.has_value()) << what;
                std::uint64_t last = 0;
                for (const std::size_t i : found.empty() ? std::vector<std::size_t>{} : found.back()) {
                    last |= std::uint64_t{1} << i;
                }
                const bool below = found.size() == limit && last < *parts.front().proven_below;
                if (below) {
                    EXPECT_EQ(both.state, status::found) << what;
                    EXPECT_EQ(both.kept, whole.kept) << what;
                    EXPECT_EQ(both.proven_below, whole.proven_below) << what;
                } else {
                    EXPECT_EQ(both.state, status::stopped) << what;
                    EXPECT_EQ(both.proven_residue, parts[stopped - 1].proven_residue) << what;
                    EXPECT_EQ(both.proven_below, parts.front().proven_below) << what;
                }
            }
        }
    }
}

// It keeps the first masks of each stretch: a count, or the fewest order,
// which need the whole part at once, are refused before anything is searched.
TEST(Resumable, RefusesACountAndTheFewestOrder)
{
    const std::vector<std::int64_t> v(20, 1);
    for (const auto &[ranking, count] : {std::pair{order::fewest, false}, std::pair{order::smallest, true}}) {
        const zeroset::options o = search(ranking, 1, count, zeroset::engine::quarters);
        EXPECT_THROW(static_cast<void>(zeroset::find_resumable(v, 2, o, claim{}, 1, {})), zeroset::error);
    }
}

TEST(Cursor, TextAsTheCommandWritesIt)
{
    const struct {
        const char *text;
        zeroset::cursor c;
    } cases[] = {
        {"1", zeroset::cursor::mask(1)},
        {"18446744073709551615", zeroset::cursor::mask(~std::uint64_t{0})},
        {"3:0", zeroset::cursor::size({3, 0})},
        {"1:17", zeroset::cursor::size({1, 17})},
        {"residue:0", zeroset::cursor::residue(0)},
        {"residue:4095", zeroset::cursor::residue(4095)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zeroset::to_string(c.c), c.text);
        const auto parsed = zeroset::parse_cursor(c.text);
        ASSERT_TRUE(std::holds_alternative<zeroset::cursor>(parsed)) << c.text;
        EXPECT_EQ(zeroset::to_string(std::get<zeroset::cursor>(parsed)), c.text);
    }
    EXPECT_EQ(zeroset::to_string(zeroset::cursor::mask(0)), "2^64");
    EXPECT_EQ(zeroset::to_string(std::get<zeroset::cursor>(zeroset::parse_cursor("0x10"))), "16");

    const struct {
        const char *text;
        zeroset::cursor_fault::reason why;
        const char *piece;
    } faults[] = {
        {"", zeroset::cursor_fault::reason::not_a_number, ""},
        {"2^64", zeroset::cursor_fault::reason::not_a_number, ""},
        {"-1", zeroset::cursor_fault::reason::not_a_number, ""},
        {"residue:x", zeroset::cursor_fault::reason::not_a_number, "residue"},
        {"a:1", zeroset::cursor_fault::reason::not_a_number, "size"},
        {"2:", zeroset::cursor_fault::reason::not_a_number, "index"},
        {"0:3", zeroset::cursor_fault::reason::size_zero, "size"},
    };
    for (const auto &f : faults) {
        const auto parsed = zeroset::parse_cursor(f.text);
        ASSERT_TRUE(std::holds_alternative<zeroset::cursor_fault>(parsed)) << f.text;
        EXPECT_EQ(std::get<zeroset::cursor_fault>(parsed).why, f.why) << f.text;
        EXPECT_EQ(std::get<zeroset::cursor_fault>(parsed).piece, f.piece) << f.text;
    }
}

// The residues cut into parts: contiguous from 0, together all of them,
// nearly equal with the larger parts first, some empty when the parts
// outnumber the residues.
TEST(Residues, CutIntoNearlyEqualPartsLargerFirst)
{
    const int bits = 5;
    for (const std::uint64_t of : {1U, 3U, 7U, 32U, 40U}) {
        std::uint64_t next = 0;
        std::uint64_t previous = ~std::uint64_t{0};
        for (std::uint64_t part = 1; part <= of; ++part) {
            const zeroset::residue_range cut = zeroset::residue_cut(bits, zeroset::shard{part, of});
            const std::uint64_t size = cut.last + 1 - cut.first;
            EXPECT_EQ(cut.first, next) << part << " of " << of;
            EXPECT_LE(size, previous) << part << " of " << of;
            EXPECT_EQ(size, 32 / of + (part - 1 < 32 % of ? 1 : 0)) << part << " of " << of;
            next = cut.last + 1;
            previous = size;
        }
        EXPECT_EQ(next, 32U) << of;
    }
}

// How many of the first subsets a stopped search proves, by where it stands:
// below a mask point in the smallest order (0 standing for 2^64, past every
// mask), below a size and top index by size, and nothing otherwise.
TEST(ProvenFirst, TheSubsetsFromTheFirstThatLieBelowWhereTheSearchStands)
{
    using zeroset::cursor;
    const auto of_masks = [](std::initializer_list<std::uint64_t> masks) {
        std::vector<zeroset::subset> found;
        for (const std::uint64_t m : masks) {
            found.push_back(zeroset::subset{indices_of(m), m, 0, {}});
        }
        return found;
    };
    std::vector<zeroset::subset> without_masks = of_masks({0b1, 0b11});
    for (zeroset::subset &s : without_masks) {
        s.mask.reset();
    }
    struct row {
        const char *what;
        order ranking;
        cursor proven;
        std::vector<zeroset::subset> found;
        std::size_t want;
    };
    const std::uint64_t top = std::uint64_t{1} << 63;
    const row rows[] = {
        {"below mask 8", order::smallest, cursor::mask(8), of_masks({1, 3, 8, 9}), 2},
        {"below mask 10", order::smallest, cursor::mask(10), of_masks({1, 3, 8, 9}), 4},
        {"below 2^64", order::smallest, cursor::mask(0), of_masks({1, 3, top}), 3},
        {"a mask point in the fewest order", order::fewest, cursor::mask(0), of_masks({1, 2}), 0},
        {"no masks past 64 values", order::smallest, cursor::mask(0), without_masks, 0},
        {"below size 2, top 5", order::fewest, cursor::size({2, 5}), of_masks({0b1, 0b10001, 0b100010}), 2},
        {"below size 3", order::fewest, cursor::size({3, 0}), of_masks({0b1, 0b1000000001}), 2},
        {"a residue", order::smallest, cursor::residue(9), of_masks({1}), 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(zeroset::detail::proven_first(r.ranking, r.proven, r.found), r.want) << r.what;
    }
}

} // namespace
