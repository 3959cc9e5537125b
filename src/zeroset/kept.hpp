// The first K subsets in the ranking, kept by every engine: one ranking and
// one list, for masks of 64 or 128 bits and for subsets given by their
// indices. Internal to the library.
#pragma once

#include "exact.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace zeroset::detail {

// Whether subset a comes before subset b in the ranking: in the fewest order
// fewer values first; then, and in the smallest order, the numerically
// smaller mask first, which for indices is the one that is smaller compared
// from the highest index down.
template <typename Mask>
requires(std::is_unsigned_v<Mask> || std::is_same_v<Mask, wide_mask>) constexpr bool before(order ranking, Mask a,
                                                                                            Mask b) noexcept
{
    const auto values = [](Mask m) {
        if constexpr (std::is_same_v<Mask, wide_mask>) {
            return popcount(m);
        } else {
            return std::popcount(m);
        }
    };
    if (ranking == order::fewest && values(a) != values(b)) {
        return values(a) < values(b);
    }
    return a < b;
}

template <typename Indices>
requires requires(const Indices &x)
{
    x.size();
    x.rbegin();
}
bool before(order ranking, const Indices &a, const Indices &b) noexcept
{
    if (ranking == order::fewest && a.size() != b.size()) {
        return a.size() < b.size();
    }
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// The first `limit` subsets in the ranking given to it by any thread, kept
// as a heap whose top is the last of them, so that a subset costs log K
// whatever the limit. Once the list is full, `publish` hears of every new
// last one, under the lock, so that a search may keep a bound of its own
// that its threads read at once to skip what can no longer enter.
template <typename Subset> class kept_first {
  public:
    kept_first(std::size_t limit, order ranking) : limit_(limit), ranking_(ranking)
    {
        heap_.reserve(std::min<std::size_t>(limit, 4096));
    }

    [[nodiscard]] order ranking() const noexcept { return ranking_; }
    [[nodiscard]] bool full() const noexcept { return full_.load(std::memory_order_acquire); }

    // Whether s would enter the list as it stands.
    [[nodiscard]] bool admits(const Subset &s)
    {
        const std::lock_guard lock(mutex_);
        return heap_.size() < limit_ || before(ranking_, s, heap_.front());
    }

    // False when s comes after every subset kept, which are then all there
    // is room for.
    template <typename Publish> bool add(Subset s, Publish publish)
    {
        const std::lock_guard lock(mutex_);
        const auto later = [this](const Subset &a, const Subset &b) { return before(ranking_, a, b); };
        if (heap_.size() == limit_ && !later(s, heap_.front())) {
            return false;
        }
        heap_.push_back(std::move(s));
        std::push_heap(heap_.begin(), heap_.end(), later);
        if (heap_.size() > limit_) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            heap_.pop_back();
        }
        if (heap_.size() == limit_) {
            publish(heap_.front());
            full_.store(true, std::memory_order_release);
        }
        return true;
    }

    bool add(Subset s)
    {
        return add(std::move(s), [](const Subset &) {});
    }

    // The subsets kept, in the ranking's order.
    [[nodiscard]] std::vector<Subset> take()
    {
        const std::lock_guard lock(mutex_);
        std::vector<Subset> kept = heap_;
        std::sort_heap(kept.begin(), kept.end(),
                       [this](const Subset &a, const Subset &b) { return before(ranking_, a, b); });
        return kept;
    }

  private:
    std::size_t limit_;
    order ranking_;
    std::mutex mutex_;
    std::vector<Subset> heap_;
    std::atomic<bool> full_{false};
};

// Into `kept`, the first `limit` in the ranking of kept and `more`, each
// once, in the ranking's order: the list for subsets that come in lists of
// any order, where one may come twice (a part told again at its end), as
// claims and checkpoints merge them. The heap above keeps no "once", which
// a stream of distinct subsets from a search does not need.
template <typename Subset>
void keep_first(std::vector<Subset> &kept, std::span<const Subset> more, std::size_t limit, order ranking)
{
    kept.insert(kept.end(), more.begin(), more.end());
    std::sort(kept.begin(), kept.end(), [ranking](const Subset &a, const Subset &b) { return before(ranking, a, b); });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() > limit) {
        kept.resize(limit);
    }
}

} // namespace zeroset::detail
