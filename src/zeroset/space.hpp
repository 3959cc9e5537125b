// The ordered search space, written once for every engine and every way of
// cutting it: threads, shards, resumed searches. Positions are masks; for n
// values the space is the masks 1 .. 2^n - 1 in increasing order.
#pragma once

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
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

// The K smallest masks found so far by any thread. Masks above bound() can no
// longer belong to the answer, so every thread skips them.
class smallest_masks {
  public:
    explicit smallest_masks(std::size_t limit) : limit_(limit) { masks_.reserve(std::min<std::size_t>(limit, 4096)); }

    // The largest mask that could still enter the list.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_.load(std::memory_order_relaxed); }

    void add(std::uint64_t mask)
    {
        const std::lock_guard lock(mutex_);
        if (mask > bound_.load(std::memory_order_relaxed)) {
            return;
        }
        masks_.insert(std::upper_bound(masks_.begin(), masks_.end(), mask), mask);
        if (masks_.size() > limit_) {
            masks_.pop_back();
        }
        if (masks_.size() == limit_) {
            bound_.store(masks_.back(), std::memory_order_relaxed);
        }
    }

    [[nodiscard]] std::vector<std::uint64_t> take()
    {
        const std::lock_guard lock(mutex_);
        return masks_;
    }

  private:
    std::size_t limit_;
    std::mutex mutex_;
    std::vector<std::uint64_t> masks_;
    std::atomic<std::uint64_t> bound_{~std::uint64_t{0}};
};

} // namespace zeroset::detail
