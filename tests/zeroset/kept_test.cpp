// The kept-first list every engine keeps its answers in: whatever the order
// subsets come in and from however many threads, it holds the first K in the
// ranking, the same for masks of 64 bits, of 128 bits and for indices.
#include "kept.hpp"
#include "space.hpp"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using zeroset::order;
using zeroset::detail::wide_mask;

// The ranking written out again: fewest values first in the fewest order,
// then numerically smallest.
bool ranked_before(order ranking, wide_mask a, wide_mask b)
{
    const auto values = [](wide_mask m) {
        // The cast keeps the low 64 bits, so the high half is shifted down and counted apart. A
        // mask with bits 0, 1 and 64 counts 2 + 1 = 3.
        return std::popcount(static_cast<std::uint64_t>(m)) + std::popcount(static_cast<std::uint64_t>(m >> 64));
    };
    // Size decides only where it differs; ties fall through to the numeric comparison, so two
    // distinct masks always rank one way. In the fewest order 0b110 and 0b1001 both hold two
    // values, and 6 < 9 puts 0b110 first.
    if (ranking == order::fewest && values(a) != values(b)) {
        return values(a) < values(b);
    }
    return a < b;
}

// Sorts its own copy, so the caller's masks stay shuffled for the lists under test. Duplicates
// would be kept, so the masks passed in must be distinct.
std::vector<wide_mask> first(std::vector<wide_mask> all, order ranking, std::size_t limit)
{
    std::sort(all.begin(), all.end(), [ranking](wide_mask a, wide_mask b) { return ranked_before(ranking, a, b); });
    // Without the minimum, a limit above the size would pad the answer with zero masks.
    all.resize(std::min(all.size(), limit));
    return all;
}

std::vector<std::uint32_t> indices_of(wide_mask m)
{
    std::vector<std::uint32_t> out;
    // The qualified name is needed: a plain indices_of here would find this function itself and
    // recurse without end.
    for (const std::size_t i : zeroset::detail::indices_of(m)) {
        out.push_back(static_cast<std::uint32_t>(i));
    }
    return out;
}

// Keeps the order and any repeats of the masks, so a ranked list of masks becomes the equally
// ranked list of index sets.
std::vector<std::vector<std::uint32_t>> index_sets(const std::vector<wide_mask> &masks)
{
    std::vector<std::vector<std::uint32_t>> out;
    out.reserve(masks.size());
    for (const wide_mask m : masks) {
        out.push_back(indices_of(m));
    }
    return out;
}

// Distinct masks, some sharing their low or high half, in a shuffled order.
std::vector<wide_mask> distinct_masks(std::mt19937_64 &random, std::size_t count, bool wide)
{
    std::vector<wide_mask> masks;
    while (masks.size() < count) {
        // The random shift, 0 to 63 places, varies the width, so that masks of few values turn up
        // as well as of many. Without `wide` no bit past 63 is set, which the callers' casts to 64
        // bits rely on.
        wide_mask m = random() >> (random() % 64);
        if (wide && random() % 2 == 0) {
            m |= wide_mask{random() >> (random() % 64)} << 64;
        }
        // Leaves out the empty subset and repeats. The loop ends only once `count` distinct masks
        // are drawn, so `count` must stay far below what the width allows.
        if (m != 0 && std::find(masks.begin(), masks.end(), m) == masks.end()) {
            masks.push_back(m);
        }
    }
    return masks;
}

// Adds subsets from four threads at once, each a share in its own order.
template <typename Add> void add_from_threads(const std::vector<wide_mask> &masks, Add add)
{
    // The jthreads join when this vector is destroyed, before the function returns. Until then
    // they use `masks` and `add` by reference, and callers may read the list right afterwards.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&masks, &add, t] {
            // Thread 1 takes masks 1, 5, 9 and so on, so each mask is added exactly once. All four
            // call the same `add` at the same time, without a lock here.
            for (std::size_t i = t; i < masks.size(); i += 4) {
                add(masks[i]);
            }
        });
    }
}

TEST(KeptFirst, HoldsTheFirstInTheRankingForEveryKindOfSubset)
{
    std::mt19937_64 random(25);
    for (const order ranking : {order::smallest, order::fewest}) {
        // With 300 masks, the first three limits fill the list and 500 leaves it part full.
        for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{40}, std::size_t{500}}) {
            for (const bool wide : {false, true}) {
                const std::vector<wide_mask> masks = distinct_masks(random, 300, wide);
                const std::vector<wide_mask> want = first(masks, ranking, limit);

                zeroset::detail::kept_first<wide_mask> by_mask(limit, ranking);
                add_from_threads(masks, [&](wide_mask m) { by_mask.add(m); });
                EXPECT_EQ(by_mask.take(), want) << "limit " << limit;
                // Asked after take(), so full() must still answer for the list as it was filled.
                EXPECT_EQ(by_mask.full(), masks.size() >= limit);

                zeroset::detail::kept_first<std::vector<std::uint32_t>> by_indices(limit, ranking);
                add_from_threads(masks, [&](wide_mask m) { by_indices.add(indices_of(m)); });
                std::vector<std::vector<std::uint32_t>> want_indices;
                want_indices.reserve(want.size());
                for (const wide_mask m : want) {
                    // Converted from the ranked masks, not sorted as vectors, which would rank
                    // differently: {1} is mask 2 and comes before {0, 3}, mask 9, though {0, 3} is
                    // lexicographically first.
                    want_indices.push_back(indices_of(m));
                }
                EXPECT_EQ(by_indices.take(), want_indices) << "limit " << limit;

                if (!wide) {
                    zeroset::detail::smallest_masks narrow(limit, ranking);
                    add_from_threads(masks, [&](wide_mask m) { narrow.add(static_cast<std::uint64_t>(m)); });
                    std::vector<std::uint64_t> want_narrow(want.begin(), want.end());
                    EXPECT_EQ(narrow.take(), want_narrow) << "limit " << limit;
                }
            }
        }
    }
}

// Lists merged as claims and checkpoints merge them: in any order, some
// subsets in both lists or twice in one, the first `limit` each once.
TEST(KeepFirst, MergesListsIntoTheFirstInTheRankingEachOnce)
{
    std::mt19937_64 random(52);
    for (const order ranking : {order::smallest, order::fewest}) {
        for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{90}, std::size_t{400}}) {
            for (const bool wide : {false, true}) {
                const std::vector<wide_mask> distinct = distinct_masks(random, 200, wide);
                const std::vector<wide_mask> want = first(distinct, ranking, limit);
                // Every mask once in one list or the other, a third of them
                // in both and some twice over, each list shuffled.
                std::vector<wide_mask> kept;
                std::vector<wide_mask> more;
                for (std::size_t i = 0; i < distinct.size(); ++i) {
                    (i % 2 == 0 ? kept : more).push_back(distinct[i]);
                    if (i % 3 == 0) {
                        (i % 2 == 0 ? more : kept).push_back(distinct[i]);
                    }
                    // These go to `more` a second time. Mask 7 ends up twice in `more` alone, mask
                    // 21 twice there and once in `kept`, while `kept` itself holds no repeats.
                    if (i % 7 == 0) {
                        more.push_back(distinct[i]);
                    }
                }
                std::shuffle(kept.begin(), kept.end(), random);
                std::shuffle(more.begin(), more.end(), random);

                // keep_first merges into its first argument, so it gets a copy; `kept` is needed
                // again for the other two forms.
                std::vector<wide_mask> merged = kept;
                zeroset::detail::keep_first<wide_mask>(merged, more, limit, ranking);
                EXPECT_EQ(merged, want) << "limit " << limit;

                std::vector<std::vector<std::uint32_t>> by_indices = index_sets(kept);
                zeroset::detail::keep_first<std::vector<std::uint32_t>>(by_indices, index_sets(more), limit, ranking);
                EXPECT_EQ(by_indices, index_sets(want)) << "limit " << limit;

                if (!wide) {
                    std::vector<std::uint64_t> narrow(kept.begin(), kept.end());
                    const std::vector<std::uint64_t> more_narrow(more.begin(), more.end());
                    // This is the public overload for 64-bit masks, held to the same answer as the
                    // one in detail.
                    zeroset::keep_first(narrow, more_narrow, limit, ranking);
                    EXPECT_EQ(narrow, std::vector<std::uint64_t>(want.begin(), want.end())) << "limit " << limit;
                }
            }
        }
    }
}

// The public ranking, the one a caller sorts merged answers by, is the same.
TEST(KeptFirst, ThePublicRankingIsTheListsOwn)
{
    std::mt19937_64 random(64);
    const std::vector<wide_mask> masks = distinct_masks(random, 60, false);
    for (const order ranking : {order::smallest, order::fewest}) {
        for (const wide_mask a : masks) {
            // Takes every ordered pair, a mask with itself included, where neither comes first and
            // both sides must say false.
            for (const wide_mask b : masks) {
                const std::vector<std::size_t> x = zeroset::indices_of(static_cast<std::uint64_t>(a));
                const std::vector<std::size_t> y = zeroset::indices_of(static_cast<std::uint64_t>(b));
                ASSERT_EQ(zeroset::before(ranking, x, y), ranked_before(ranking, a, b));
            }
        }
    }
}

TEST(KeptFirst, OnceFullAdmitsOnlyWhatComesBeforeTheLastAndSaysSo)
{
    // 0b111 (3 values) before 0b1000 (1 value) in the smallest order only.
    struct row {
        order ranking;
        // Fills the list of two after 0b1, and so becomes the bound that later masks are measured
        // against.
        std::uint64_t last;
        // Ranks before `last` and pushes it out, becoming the new last: in the smallest order {1,
        // 7} turns into {1, 6}.
        std::uint64_t admitted;
        std::uint64_t refused;
    };
    const row rows[] = {{order::smallest, 0b111, 0b110, 0b1000}, {order::fewest, 0b1000, 0b100, 0b111}};
    for (const row &r : rows) {
        zeroset::detail::kept_first<std::uint64_t> kept(2, r.ranking);
        int published = 0;
        std::uint64_t last = 0;
        const auto publish = [&](std::uint64_t l) {
            ++published;
            last = l;
        };
        EXPECT_TRUE(kept.add(0b1, publish));
        // One of two places is taken, so there is no bound to publish yet.
        EXPECT_EQ(published, 0);
        EXPECT_TRUE(kept.add(r.last, publish));
        EXPECT_EQ(published, 1);
        EXPECT_EQ(last, r.last);
        EXPECT_FALSE(kept.add(r.refused, publish));
        EXPECT_FALSE(kept.admits(r.refused));
        EXPECT_TRUE(kept.admits(r.admitted));
        EXPECT_TRUE(kept.add(r.admitted, publish));
        // Two and not three: the refused add in between published nothing.
        EXPECT_EQ(published, 2);
        EXPECT_EQ(last, r.admitted);
    }

    // The 64-bit list's bounds follow the last kept mask.
    zeroset::detail::smallest_masks smallest(2, order::smallest);
    smallest.add(0b1000);
    // With one place still free, not even the largest mask may be ruled out.
    EXPECT_FALSE(smallest.above(~std::uint64_t{0}));
    smallest.add(0b11);
    // The bound is the last in the ranking, not the last added, which was 0b11.
    EXPECT_EQ(smallest.bound(), 0b1000U);
    EXPECT_TRUE(smallest.above(0b1001));
    zeroset::detail::smallest_masks fewest(2, order::fewest);
    fewest.add(0b111);
    fewest.add(0b1011);
    EXPECT_EQ(fewest.size_bound(), 3);
    // One value, so it pushes out 0b1011. The last kept is then 0b111, and the size bound stays at
    // 3.
    fewest.add(0b10000);
    EXPECT_EQ(fewest.size_bound(), 3);
    EXPECT_FALSE(fewest.admits(0b1111));
}

} // namespace
