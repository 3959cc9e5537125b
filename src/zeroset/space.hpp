// The ordered search space, written once for every engine and every way of
// cutting it: threads, shards, resumed searches. Positions are masks; for n
// values the space is the masks 1 .. 2^n - 1 in increasing order.
#pragma once

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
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

// Whether mask a comes before mask b in the ranking.
constexpr bool before(order ranking, std::uint64_t a, std::uint64_t b) noexcept
{
    if (ranking == order::fewest && std::popcount(a) != std::popcount(b)) {
        return std::popcount(a) < std::popcount(b);
    }
    return a < b;
}

// The first K masks in the ranking found so far by any thread, kept as a heap
// whose top is the last of them, so that a hit costs log K whatever the
// limit. Once K are kept, the search may skip what cannot enter: masks above
// bound() (smallest order) or with more than size_bound() values (fewest
// order). A counting search skips nothing, so both bounds then stay open.
class smallest_masks {
  public:
    // max_size: masks of more values never enter (0 for no bound).
    smallest_masks(std::size_t limit, order ranking = order::smallest, bool prune = true, std::size_t max_size = 0)
        : limit_(limit), ranking_(ranking), prune_(prune),
          max_size_(max_size == 0 || max_size > 64 ? 64 : static_cast<int>(max_size)),
          size_bound_(prune ? max_size_ : 64)
    {
        heap_.reserve(std::min<std::size_t>(limit, 4096));
    }

    // The largest mask that could still enter the list.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_.load(std::memory_order_relaxed); }
    // Whether every mask from `smallest` on lies above the last that could enter.
    [[nodiscard]] bool above(std::uint64_t smallest) const noexcept { return smallest > bound(); }
    // The most values that a mask which could still enter may have.
    [[nodiscard]] int size_bound() const noexcept { return size_bound_.load(std::memory_order_relaxed); }
    [[nodiscard]] order ranking() const noexcept { return ranking_; }

    // Whether mask would enter the list as it stands.
    [[nodiscard]] bool admits(std::uint64_t mask) const noexcept
    {
        return !full_.load(std::memory_order_acquire) ||
               before(ranking_, mask, last_kept_.load(std::memory_order_relaxed));
    }

    void add(std::uint64_t mask)
    {
        if (std::popcount(mask) > max_size_ || !admits(mask)) {
            return;
        }
        const std::lock_guard lock(mutex_);
        const auto later = [this](std::uint64_t a, std::uint64_t b) { return before(ranking_, a, b); };
        if (heap_.size() == limit_ && !before(ranking_, mask, heap_.front())) {
            return;
        }
        heap_.push_back(mask);
        std::push_heap(heap_.begin(), heap_.end(), later);
        if (heap_.size() > limit_) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            heap_.pop_back();
        }
        if (heap_.size() == limit_) {
            last_kept_.store(heap_.front(), std::memory_order_relaxed);
            full_.store(true, std::memory_order_release);
            if (prune_ && ranking_ == order::smallest) {
                bound_.store(heap_.front(), std::memory_order_relaxed);
            }
            if (prune_ && ranking_ == order::fewest) {
                size_bound_.store(std::popcount(heap_.front()), std::memory_order_relaxed);
            }
        }
    }

    // The masks kept, in the ranking's order.
    [[nodiscard]] std::vector<std::uint64_t> take()
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> masks = heap_;
        std::sort_heap(masks.begin(), masks.end(),
                       [this](std::uint64_t a, std::uint64_t b) { return before(ranking_, a, b); });
        return masks;
    }

  private:
    std::size_t limit_;
    order ranking_;
    bool prune_;
    int max_size_;
    std::mutex mutex_;
    std::vector<std::uint64_t> heap_;
    std::atomic<bool> full_{false};
    std::atomic<std::uint64_t> last_kept_{0};
    std::atomic<std::uint64_t> bound_{~std::uint64_t{0}};
    std::atomic<int> size_bound_;
};

} // namespace zeroset::detail
