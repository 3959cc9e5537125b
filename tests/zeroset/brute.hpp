// Independent answers for the library's suites: a brute force over masks in
// increasing order, and random arrays salted where faults hide.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zeroset_test {

// Sums in whole numbers: subsets of 64-bit values may add up past 64 bits.
__extension__ typedef __int128 exact_sum; // NOLINT(modernize-use-using): __extension__ takes no alias

// The `limit` smallest nonempty masks of v whose values add up to target.
inline std::vector<std::uint64_t> brute_force(const std::vector<std::int64_t> &v, std::int64_t target,
                                              std::size_t limit = 1, std::uint64_t from = 1)
{
    std::vector<std::uint64_t> masks;
    const std::uint64_t end = std::uint64_t{1} << v.size();
    for (std::uint64_t m = from < 1 ? 1 : from; m < end && masks.size() < limit; ++m) {
        exact_sum s = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (((m >> i) & 1U) != 0) {
                s += v[i];
            }
        }
        if (s == target) {
            masks.push_back(m);
        }
    }
    return masks;
}

// The first `limit` masks of v adding up to target with the fewest values,
// numerically smallest among as many; and how many masks add up at all.
inline std::vector<std::uint64_t> brute_fewest(const std::vector<std::int64_t> &v, std::int64_t target,
                                               std::size_t limit)
{
    std::vector<std::uint64_t> all = brute_force(v, target, ~std::size_t{0});
    std::stable_sort(all.begin(), all.end(),
                     [](std::uint64_t a, std::uint64_t b) { return std::popcount(a) < std::popcount(b); });
    all.resize(std::min(all.size(), limit));
    return all;
}

inline std::uint64_t brute_count(const std::vector<std::int64_t> &v, std::int64_t target)
{
    return brute_force(v, target, ~std::size_t{0}).size();
}

// How many masks of the fewest values that add up there are: the count of
// the fewest order.
inline std::uint64_t brute_count_fewest(const std::vector<std::int64_t> &v, std::int64_t target)
{
    const std::vector<std::uint64_t> all = brute_force(v, target, ~std::size_t{0});
    int least = 65;
    for (const std::uint64_t m : all) {
        least = std::min(least, std::popcount(m));
    }
    return static_cast<std::uint64_t>(
        std::count_if(all.begin(), all.end(), [&](std::uint64_t m) { return std::popcount(m) == least; }));
}

// n values within [-bound, bound], with zeros, repeats and exact negations of
// earlier values mixed in.
inline std::vector<std::int64_t> random_values(std::mt19937_64 &gen, std::size_t n, std::int64_t bound)
{
    std::uniform_int_distribution<std::int64_t> value(-bound, bound);
    std::uniform_int_distribution<int> kind(0, 11);
    std::vector<std::int64_t> v;
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x = value(gen);
        const int k = kind(gen);
        if (k == 0) {
            x = 0;
        } else if (k <= 2 && !v.empty()) {
            std::uniform_int_distribution<std::size_t> earlier(0, v.size() - 1);
            const std::int64_t y = v[earlier(gen)];
            x = k == 1 ? y : -y;
        }
        v.push_back(x);
    }
    return v;
}

inline std::string describe(const std::vector<std::int64_t> &v)
{
    std::ostringstream text;
    text << "n=" << v.size() << ":";
    for (const std::int64_t x : v) {
        text << ' ' << x;
    }
    return text.str();
}

} // namespace zeroset_test
