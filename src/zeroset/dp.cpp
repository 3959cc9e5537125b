// Reachable sums. Row j is the set of sums that subsets of the values below j
// reach, kept only where the values from j on can still complete them to the
// target, as a bitset. The answer is rebuilt from the top: the smallest
// subset is the one with the smallest top index h whose remainder the values
// below h reach, then the same for the remainder.
#include "engines.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zeroset::detail {

namespace {

// Sums that row j keeps: those the values below j can reach and the values
// from j on can still complete to the target.
struct window {
    std::int64_t lo = 0;
    std::int64_t hi = -1;
    [[nodiscard]] std::uint64_t width() const noexcept { return hi < lo ? 0 : static_cast<std::uint64_t>(hi - lo) + 1; }
    [[nodiscard]] std::uint64_t words() const noexcept { return (width() + 63) / 64; }
};

// Row windows for j = 0 .. n. The caller has checked that no sum overflows.
std::vector<window> windows_of(std::span<const std::int64_t> v, std::int64_t target)
{
    const std::size_t n = v.size();
    std::vector<std::int64_t> suffix_neg(n + 1, 0);
    std::vector<std::int64_t> suffix_pos(n + 1, 0);
    for (std::size_t j = n; j-- > 0;) {
        suffix_neg[j] = suffix_neg[j + 1] + std::min<std::int64_t>(v[j], 0);
        suffix_pos[j] = suffix_pos[j + 1] + std::max<std::int64_t>(v[j], 0);
    }
    std::vector<window> rows(n + 1);
    std::int64_t neg = 0;
    std::int64_t pos = 0;
    for (std::size_t j = 0; j <= n; ++j) {
        rows[j] = window{std::max(neg, target - suffix_pos[j]), std::min(pos, target - suffix_neg[j])};
        if (j < n) {
            neg += std::min<std::int64_t>(v[j], 0);
            pos += std::max<std::int64_t>(v[j], 0);
        }
    }
    return rows;
}

std::int64_t floor_div64(std::int64_t x) noexcept
{
    return x >= 0 ? x / 64 : -((63 - x) / 64);
}

// The 64 bits of a row that start at bit `at` (which may lie outside it);
// bits outside the row are 0, and so are the unused bits of its last word.
std::uint64_t bits_at(const std::uint64_t *row, std::int64_t words, std::int64_t at) noexcept
{
    const std::int64_t w = floor_div64(at);
    const auto r = static_cast<unsigned>(at - w * 64);
    const std::uint64_t lo = w >= 0 && w < words ? row[w] : 0;
    if (r == 0) {
        return lo;
    }
    const std::uint64_t hi = w + 1 >= 0 && w + 1 < words ? row[w + 1] : 0;
    return (lo >> r) | (hi << (64 - r));
}

class reach_table {
  public:
    reach_table(std::span<const std::int64_t> v, std::int64_t target, std::size_t &bytes)
        : rows_(windows_of(v, target)), offsets_(rows_.size() + 1, 0)
    {
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            offsets_[j + 1] = offsets_[j] + rows_[j].words();
        }
        bits_ = allocate<std::uint64_t>(offsets_.back(), bytes, access::in_order, "the dynamic-programming table");
    }

    // Fills row j + 1 from row j: a sum is reached without value j or with it.
    void extend(std::size_t j, std::int64_t value) noexcept
    {
        const window &from = rows_[j];
        const window &to = rows_[j + 1];
        const std::uint64_t *src = row(j);
        std::uint64_t *dst = row(j + 1);
        const auto src_words = static_cast<std::int64_t>(from.words());
        const auto dst_words = static_cast<std::int64_t>(to.words());
        if (dst_words == 0) {
            return;
        }
        if (src_words == 0) {
            std::fill(dst, dst + dst_words, 0);
            return;
        }
        // Word w of row j + 1 takes the bits of row j from these two offsets.
        const std::int64_t without = to.lo - from.lo;
        const std::int64_t with = to.lo - value - from.lo;
        const std::int64_t qa = floor_div64(without);
        const std::int64_t qb = floor_div64(with);
        const auto ra = static_cast<unsigned>(without - qa * 64);
        const auto rb = static_cast<unsigned>(with - qb * 64);
        // Where both reads lie wholly inside row j, no bounds are checked.
        const std::int64_t inner_first = std::max({std::int64_t{0}, -qa, -qb});
        const std::int64_t inner_last = std::min({dst_words - 1, src_words - 2 - qa, src_words - 2 - qb});
        std::int64_t w = 0;
        for (; w < std::min(inner_first, dst_words); ++w) {
            dst[w] = bits_at(src, src_words, without + w * 64) | bits_at(src, src_words, with + w * 64);
        }
        for (; w <= inner_last; ++w) {
            const std::uint64_t *a = src + (qa + w);
            const std::uint64_t *b = src + (qb + w);
            // (x << 1) << (63 - r) is x << (64 - r), and 0 when r is 0.
            dst[w] = (a[0] >> ra) | ((a[1] << 1U) << (63U - ra)) | (b[0] >> rb) | ((b[1] << 1U) << (63U - rb));
        }
        for (; w < dst_words; ++w) {
            dst[w] = bits_at(src, src_words, without + w * 64) | bits_at(src, src_words, with + w * 64);
        }
        const auto used = static_cast<unsigned>(to.width() % 64);
        if (used != 0) {
            dst[dst_words - 1] &= (std::uint64_t{1} << used) - 1;
        }
    }

    void seed() noexcept
    {
        std::fill(row(0), row(0) + rows_[0].words(), 0);
        if (rows_[0].lo <= 0 && 0 <= rows_[0].hi) {
            row(0)[static_cast<std::uint64_t>(-rows_[0].lo) / 64] |= std::uint64_t{1}
                                                                     << (static_cast<std::uint64_t>(-rows_[0].lo) % 64);
        }
    }

    // Whether subsets of the values below j reach s.
    [[nodiscard]] bool reaches(std::size_t j, std::int64_t s) const noexcept
    {
        const window &w = rows_[j];
        if (s < w.lo || s > w.hi) {
            return false;
        }
        const auto at = static_cast<std::uint64_t>(s - w.lo);
        return ((row(j)[at / 64] >> (at % 64)) & 1U) != 0;
    }

    [[nodiscard]] std::uint64_t words() const noexcept { return offsets_.back(); }

  private:
    [[nodiscard]] const std::uint64_t *row(std::size_t j) const noexcept { return bits_.get() + offsets_[j]; }
    std::uint64_t *row(std::size_t j) noexcept { return bits_.get() + offsets_[j]; }

    std::vector<window> rows_;
    std::vector<std::uint64_t> offsets_;
    block<std::uint64_t> bits_;
};

} // namespace

std::uint64_t dp_table_words(std::span<const std::int64_t> values, std::int64_t target, bool &fits) noexcept
{
    fits = true;
    std::uint64_t words = 0;
    try {
        for (const window &w : windows_of(values, target)) {
            if (words > ~std::uint64_t{0} - w.words()) {
                fits = false;
                return 0;
            }
            words += w.words();
        }
    } catch (const std::bad_alloc &) {
        fits = false;
        return 0;
    }
    return words;
}

engine_outcome run_dp(const problem &p, const plan &pl, run_control &control)
{
    const std::stop_token stop = control.stop();
    progress_gate &progress = control.progress();
    engine_outcome out;
    const std::span<const std::int64_t> v = p.values;
    const std::size_t n = v.size();
    if (n <= 64 && n > 0) {
        smallest_masks found(p.limit);
        mask_range range = pl.range;
        if (probe_start(p, range, found, out.work)) {
            out.masks = found.take();
            out.complete = true;
            return out;
        }
        // Kept if the search stops: the masks before range.first are searched.
        out.masks = found.take();
        out.proven_below = range.first;
    }
    reach_table reach(v, p.target, out.table_bytes);
    reach.seed();
    for (std::size_t j = 0; j < n; ++j) {
        if (stop.stop_requested()) {
            return out;
        }
        reach.extend(j, v[j]);
        progress.report(0.99 * static_cast<double>(j + 1) / static_cast<double>(n));
    }
    out.work = static_cast<double>(reach.words());

    // Subsets of the values below `top` that sum to `rest`, smallest first:
    // the empty one when rest is 0, then those whose top index is 0, 1, ...
    // Walked depth first with an explicit stack, as n may be large.
    struct level {
        std::size_t top; // indices below this one are still open
        std::int64_t rest;
        std::size_t next; // the next top index to try at this level
    };
    std::vector<level> stack{{n, p.target, 0}};
    std::vector<std::size_t> chosen; // chosen[d] is the index taken at depth d
    bool fresh = true;               // the top level has just been entered
    while (!stack.empty() && out.index_sets.size() < p.limit) {
        if (stop.stop_requested()) {
            out.index_sets.clear(); // not yet the smallest: the walk has not reached every one below them
            return out;
        }
        level &l = stack.back();
        if (fresh && l.rest == 0 && !chosen.empty()) {
            std::vector<std::size_t> indices(chosen.rbegin(), chosen.rend());
            out.index_sets.push_back(std::move(indices));
        }
        fresh = false;
        while (l.next < l.top && !reach.reaches(l.next, l.rest - v[l.next])) {
            ++l.next;
        }
        if (l.next == l.top) {
            stack.pop_back();
            if (!chosen.empty()) {
                chosen.pop_back();
            }
            continue;
        }
        const std::size_t h = l.next++;
        chosen.push_back(h);
        stack.push_back(level{h, l.rest - v[h], 0});
        fresh = true;
    }
    out.masks.clear(); // the walk has found those of the first masks again, with the rest
    out.complete = true;
    return out;
}

} // namespace zeroset::detail
