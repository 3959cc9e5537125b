// The ordered search space, written once for every engine and every way of
// cutting it: threads, shards, resumed searches. Positions are masks; for n
// values the space is the masks 1 .. 2^n - 1 in increasing order.
#pragma once

#include "kept.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

namespace zeroset::detail {

// The last mask of n values; n = 64 must not shift by 64 bits.
constexpr std::uint64_t last_mask(int n) noexcept
{
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// `count` contiguous parts of [first, last], larger ones first; part i is
// 0-based. Empty parts have last = first - 1. Requires whole.first >= 1.
mask_range split_range(mask_range whole, std::uint64_t count, std::uint64_t i) noexcept;

// The first K masks of at most 64 values in the ranking found so far by any
// thread. Once K are kept, the search may skip what cannot enter: masks above
// bound() (smallest order) or with more than size_bound() values (fewest
// order); admits() tells without the lock. A counting search skips nothing,
// so both bounds then stay open.
class smallest_masks {
  public:
    // max_size: masks of more values never enter (0 for no bound).
    smallest_masks(std::size_t limit, order ranking = order::smallest, bool prune = true, std::size_t max_size = 0)
        : kept_(limit, ranking), prune_(prune),
          max_size_(max_size == 0 || max_size > 64 ? 64 : static_cast<int>(max_size)),
          size_bound_(prune ? max_size_ : 64)
    {
    }

    // The largest mask that could still enter the list.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_.load(std::memory_order_relaxed); }
    // Whether every mask from `smallest` on lies above the last that could enter.
    [[nodiscard]] bool above(std::uint64_t smallest) const noexcept { return smallest > bound(); }
    // The most values that a mask which could still enter may have.
    [[nodiscard]] int size_bound() const noexcept { return size_bound_.load(std::memory_order_relaxed); }
    [[nodiscard]] order ranking() const noexcept { return kept_.ranking(); }

    // Whether mask would enter the list as it stands.
    [[nodiscard]] bool admits(std::uint64_t mask) const noexcept
    {
        return !kept_.full() || before(kept_.ranking(), mask, last_kept_.load(std::memory_order_relaxed));
    }

    void add(std::uint64_t mask)
    {
        if (std::popcount(mask) > max_size_ || !admits(mask)) {
            return;
        }
        kept_.add(mask, [this](std::uint64_t last) {
            last_kept_.store(last, std::memory_order_relaxed);
            if (prune_ && kept_.ranking() == order::smallest) {
                bound_.store(last, std::memory_order_relaxed);
            }
            if (prune_ && kept_.ranking() == order::fewest) {
                size_bound_.store(std::popcount(last), std::memory_order_relaxed);
            }
        });
    }

    // The masks kept, in the ranking's order.
    [[nodiscard]] std::vector<std::uint64_t> take() { return kept_.take(); }

  private:
    kept_first<std::uint64_t> kept_;
    bool prune_;
    int max_size_;
    std::atomic<std::uint64_t> last_kept_{0};
    std::atomic<std::uint64_t> bound_{~std::uint64_t{0}};
    std::atomic<int> size_bound_;
};

} // namespace zeroset::detail
