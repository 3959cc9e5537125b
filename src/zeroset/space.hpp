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

// The K smallest masks found so far by any thread, kept as a max-heap so that
// a hit costs log K whatever the limit. Masks above bound() can no longer
// belong to the answer, so every thread skips them.
class smallest_masks {
  public:
    explicit smallest_masks(std::size_t limit) : limit_(limit) { heap_.reserve(std::min<std::size_t>(limit, 4096)); }

    // The largest mask that could still enter the list.
    [[nodiscard]] std::uint64_t bound() const noexcept { return bound_.load(std::memory_order_relaxed); }

    void add(std::uint64_t mask)
    {
        const std::lock_guard lock(mutex_);
        if (heap_.size() == limit_ && mask >= heap_.front()) {
            return;
        }
        heap_.push_back(mask);
        std::push_heap(heap_.begin(), heap_.end());
        if (heap_.size() > limit_) {
            std::pop_heap(heap_.begin(), heap_.end());
            heap_.pop_back();
        }
        if (heap_.size() == limit_) {
            bound_.store(heap_.front(), std::memory_order_relaxed);
        }
    }

    // The masks kept, increasing.
    [[nodiscard]] std::vector<std::uint64_t> take()
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> masks = heap_;
        std::sort_heap(masks.begin(), masks.end());
        return masks;
    }

  private:
    std::size_t limit_;
    std::mutex mutex_;
    std::vector<std::uint64_t> heap_;
    std::atomic<std::uint64_t> bound_{~std::uint64_t{0}};
};

} // namespace zeroset::detail
