// Reachable sums. Row j is the set of sums that subsets of the values below j
// reach, kept only where the values from j on can still complete them to the
// target, as a bitset. The answer is rebuilt from the top: the smallest
// subset is the one with the smallest top index h whose remainder the values
// below h reach, then the same for the remainder.
#include "engines.hpp"
#include "registry.hpp"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeroset::detail {

namespace {

// Sums that row j keeps: those the values below j can reach and the values
// from j on can still complete to the target. Its ends are exact: with values
// near the 64-bit limits a row may keep sums beyond 64 bits, and only its
// width (at most 2^60, see dp_table_size) must be small.
struct window {
    wide_int lo = 0;
    wide_int hi = -1;
    // Held at 2^64 - 1, which no table holds.
    [[nodiscard]] std::uint64_t width() const noexcept
    {
        if (hi < lo) {
            return 0;
        }
        return saturated(hi - lo + 1);
    }
    [[nodiscard]] std::uint64_t words() const noexcept { return width() / 64 + (width() % 64 != 0 ? 1 : 0); }
    // The place of sum s in the row, which must hold it.
    [[nodiscard]] std::uint64_t at(wide_int s) const noexcept { return static_cast<std::uint64_t>(s - lo); }
    [[nodiscard]] bool holds(wide_int s) const noexcept { return s >= lo && s <= hi; }
};

// Row windows for j = 0 .. n.
std::vector<window> windows_of(std::span<const std::int64_t> v, std::int64_t target)
{
    const std::size_t n = v.size();
    std::vector<wide_int> suffix_neg(n + 1, 0);
    std::vector<wide_int> suffix_pos(n + 1, 0);
    for (std::size_t j = n; j-- > 0;) {
        suffix_neg[j] = suffix_neg[j + 1] + std::min<std::int64_t>(v[j], 0);
        suffix_pos[j] = suffix_pos[j + 1] + std::max<std::int64_t>(v[j], 0);
    }
    std::vector<window> rows(n + 1);
    wide_int neg = 0;
    wide_int pos = 0;
    for (std::size_t j = 0; j <= n; ++j) {
        rows[j] = window{std::max(neg, target - suffix_pos[j]), std::min(pos, target - suffix_neg[j])};
        if (j < n) {
            neg += std::min<std::int64_t>(v[j], 0);
            pos += std::max<std::int64_t>(v[j], 0);
        }
    }
    return rows;
}

// An offset between two rows' sums, as the bit reads take it: one past
// +-2^61 reads nothing of a row of at most 2^60 sums either way, and keeps
// what is added to it within 64 bits.
std::int64_t read_offset(wide_int x) noexcept
{
    constexpr wide_int far = wide_int{1} << 61;
    return static_cast<std::int64_t>(std::clamp(x, -far, far));
}

// The sums that row `to` takes from row `from` shifted by `shift`, as places
// in `to` (first, last; none when last < first), within to's places [begin, end).
struct overlap {
    std::int64_t first = 0;
    std::int64_t last = -1;
    std::int64_t source = 0; // the place in `from` of the first
};
overlap shifted(const window &from, const window &to, std::int64_t shift, std::int64_t begin, std::int64_t end) noexcept
{
    const wide_int first = std::max(to.lo + begin, from.lo + shift);
    const wide_int last = std::min(to.lo + end - 1, from.hi + shift);
    if (last < first) {
        return {};
    }
    return {static_cast<std::int64_t>(first - to.lo), static_cast<std::int64_t>(last - to.lo),
            static_cast<std::int64_t>(first - shift - from.lo)};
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

// Where part `part` of `parts` of `size` units begins, in 128 bits: parts
// may be as many as the units.
std::uint64_t share_of(std::uint64_t size, std::size_t part, std::size_t parts) noexcept
{
    return static_cast<std::uint64_t>(static_cast<wide_int>(size) * part / parts);
}

// Fills the bits of row `to` (dst) from those of row `from` (src): a sum is
// reached without the value or with it. Part `part` of `parts` of it: the
// words of a row are independent, so the parts may be filled at once by as
// many threads.
void extend_bits(const window &from, const window &to, const std::uint64_t *src, std::uint64_t *dst, std::int64_t value,
                 std::size_t part, std::size_t parts) noexcept
{
    const auto src_words = static_cast<std::int64_t>(from.words());
    const auto dst_words = static_cast<std::int64_t>(to.words());
    const auto begin = static_cast<std::int64_t>(share_of(static_cast<std::uint64_t>(dst_words), part, parts));
    const auto end = static_cast<std::int64_t>(share_of(static_cast<std::uint64_t>(dst_words), part + 1, parts));
    if (begin >= end) {
        return;
    }
    if (src_words == 0) {
        std::fill(dst + begin, dst + end, 0);
        return;
    }
    // Word w of row j + 1 takes the bits of row j from these two offsets.
    const std::int64_t without = read_offset(to.lo - from.lo);
    const std::int64_t with = read_offset(to.lo - value - from.lo);
    const std::int64_t qa = floor_div64(without);
    const std::int64_t qb = floor_div64(with);
    const auto ra = static_cast<unsigned>(without - qa * 64);
    const auto rb = static_cast<unsigned>(with - qb * 64);
    // Where both reads lie wholly inside row j, no bounds are checked.
    const std::int64_t inner_first = std::max({std::int64_t{0}, -qa, -qb});
    const std::int64_t inner_last = std::min({dst_words - 1, src_words - 2 - qa, src_words - 2 - qb});
    std::int64_t w = begin;
    for (; w < std::min(inner_first, end); ++w) {
        dst[w] = bits_at(src, src_words, without + w * 64) | bits_at(src, src_words, with + w * 64);
    }
    for (; w <= std::min(inner_last, end - 1); ++w) {
        const std::uint64_t *a = src + (qa + w);
        const std::uint64_t *b = src + (qb + w);
        // (x << 1) << (63 - r) is x << (64 - r), and 0 when r is 0.
        dst[w] = (a[0] >> ra) | ((a[1] << 1U) << (63U - ra)) | (b[0] >> rb) | ((b[1] << 1U) << (63U - rb));
    }
    for (; w < end; ++w) {
        dst[w] = bits_at(src, src_words, without + w * 64) | bits_at(src, src_words, with + w * 64);
    }
    const auto used = static_cast<unsigned>(to.width() % 64);
    if (used != 0 && end == dst_words) {
        dst[dst_words - 1] &= (std::uint64_t{1} << used) - 1;
    }
}

class reach_table {
  public:
    reach_table(std::span<const std::int64_t> v, std::int64_t target, std::size_t &bytes)
        : rows_(windows_of(v, target)), offsets_(rows_.size() + 1, 0)
    {
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            offsets_[j + 1] = offsets_[j] + rows_[j].words();
        }
        // Huge pages where the system has them: the rows are written once,
        // in order, and read back at random by the walk that rebuilds answers.
        bits_ = allocate<std::uint64_t>(offsets_.back(), bytes, access::at_random, "the dynamic-programming table");
    }

    // Fills row j + 1 from row j (see extend_bits).
    void extend(std::size_t j, std::int64_t value, std::size_t part = 0, std::size_t parts = 1) noexcept
    {
        extend_bits(rows_[j], rows_[j + 1], row(j), row(j + 1), value, part, parts);
    }

    void seed() noexcept
    {
        std::fill(row(0), row(0) + rows_[0].words(), 0);
        if (rows_[0].holds(0)) {
            row(0)[rows_[0].at(0) / 64] |= std::uint64_t{1} << (rows_[0].at(0) % 64);
        }
    }

    // Whether subsets of the values below j reach s.
    [[nodiscard]] bool reaches(std::size_t j, wide_int s) const noexcept
    {
        const window &w = rows_[j];
        if (!w.holds(s)) {
            return false;
        }
        const std::uint64_t at = w.at(s);
        return ((row(j)[at / 64] >> (at % 64)) & 1U) != 0;
    }

    [[nodiscard]] std::uint64_t words() const noexcept { return offsets_.back(); }
    // Every row is needed: the fill goes to the last.
    [[nodiscard]] static bool enough(std::size_t /*j*/) noexcept { return false; }
    // The units that extend() cuts row j into parts by: its words.
    [[nodiscard]] std::uint64_t row_size(std::size_t j) const noexcept { return rows_[j].words(); }

  private:
    [[nodiscard]] const std::uint64_t *row(std::size_t j) const noexcept { return bits_.get() + offsets_[j]; }
    std::uint64_t *row(std::size_t j) noexcept { return bits_.get() + offsets_[j]; }

    std::vector<window> rows_;
    std::vector<std::uint64_t> offsets_;
    block<std::uint64_t> bits_;
};

// How reach_table's rows are kept when only the smallest subset is asked
// for: every `every`-th row (the checkpoints), the two rows being filled,
// and room for the rows between two checkpoints, which the walk fills again.
// `every` near sqrt(all words / widest row) keeps the least of both.
struct checkpoints {
    std::size_t every = 1;
    std::uint64_t kept_words = 0; // the checkpoints'
    std::uint64_t widest_words = 0;
    [[nodiscard]] std::uint64_t words() const noexcept { return kept_words + (every + 1) * widest_words; }
};

checkpoints checkpoints_of(const std::vector<window> &rows) noexcept
{
    checkpoints c;
    std::uint64_t all = 0;
    for (const window &w : rows) {
        all += w.words();
        c.widest_words = std::max(c.widest_words, w.words());
    }
    if (c.widest_words == 0) {
        return c;
    }
    const double ratio = std::sqrt(static_cast<double>(all) / static_cast<double>(c.widest_words));
    c.every = static_cast<std::size_t>(std::clamp(std::round(ratio), 1.0, static_cast<double>(rows.size())));
    for (std::size_t j = 0; j < rows.size(); j += c.every) {
        c.kept_words += rows[j].words();
    }
    return c;
}

// The most subsets that the checkpoints' walk gives: each after the first
// costs a pass up the rows and one down, about two fills. Two are the
// answer and whether another adds up.
constexpr std::size_t checkpoint_limit = 2;

// Whether checkpoints take less than the whole table: not for a few rows.
bool checkpoints_pay(const std::vector<window> &rows) noexcept
{
    std::uint64_t all = 0;
    for (const window &w : rows) {
        all += w.words();
    }
    return checkpoints_of(rows).words() < all;
}

// reach_table for the first subsets in the smallest order, in a fraction of
// its memory (see checkpoints). The fill ends at the first row j whose sums
// hold the target less value j: j is the answer's top index. Below it, the
// first row that reaches the rest is one past the next index, and rows reach
// more as they go up: the walk looks for it among the checkpoints from the
// top down, then fills the rows of one block from its checkpoint. The walk
// goes down, so each block is filled again at most once. Each subset after
// it takes a pass up the rows (see next()), filling on past the fill's end
// where it must, and a walk down.
class checkpointed_reach {
  public:
    checkpointed_reach(std::span<const std::int64_t> v, std::int64_t target, std::size_t &bytes)
        : v_(v), target_(target), rows_(windows_of(v, target)), plan_(checkpoints_of(rows_)),
          kept_offsets_(rows_.size() / plan_.every + 2, 0)
    {
        for (std::size_t j = 0, k = 0; j < rows_.size(); j += plan_.every, ++k) {
            kept_offsets_[k + 1] = kept_offsets_[k] + rows_[j].words();
        }
        const char *name = "the dynamic-programming table";
        kept_ = allocate<std::uint64_t>(plan_.kept_words, bytes, access::at_random, name);
        rolling_ = allocate<std::uint64_t>(2 * plan_.widest_words, bytes, access::in_order, name);
        block_ = allocate<std::uint64_t>((plan_.every - 1) * plan_.widest_words, bytes, access::in_order, name);
    }

    void extend(std::size_t j, std::int64_t value, std::size_t part = 0, std::size_t parts = 1) noexcept
    {
        extend_bits(rows_[j], rows_[j + 1], filling(j), filling(j + 1), value, part, parts);
    }

    void seed() noexcept
    {
        std::fill(filling(0), filling(0) + rows_[0].words(), 0);
        if (rows_[0].holds(0)) {
            filling(0)[rows_[0].at(0) / 64] |= std::uint64_t{1} << (rows_[0].at(0) % 64);
        }
    }

    // Row j is filled: whether it settles the answer's top index.
    [[nodiscard]] bool enough(std::size_t j) noexcept
    {
        filled_words_ += rows_[j].words();
        frontier_ = j;
        if (!top_ && j < v_.size() && reaches(j, filling(j), target_ - v_[j])) {
            top_ = j;
        }
        return top_.has_value();
    }

    [[nodiscard]] std::uint64_t row_size(std::size_t j) const noexcept { return rows_[j].words(); }
    [[nodiscard]] double words_filled() const noexcept { return static_cast<double>(filled_words_); }

    // The next subset in the ranking once the fill has ended, the first on
    // the first call: true with it in subset(), false when there is none
    // more, nullopt when stopped. Rows past the fill's end are filled as the
    // pass up reaches them.
    [[nodiscard]] std::optional<bool> next(const std::stop_token &stop)
    {
        stop_check check(stop);
        if (tops_.empty()) {
            if (!top_) {
                return false;
            }
            return take(*top_, 0, check);
        }
        // As the walk from the top goes on past the last subset: the deepest
        // level first, whose rest is 0 and which may take any index below its
        // top; then each level above, past the index it took. Their ranges of
        // indices follow one another upwards, so one pass up the rows finds
        // the first index that any of them may take.
        std::size_t level = tops_.size();
        for (std::size_t h = 0; h < v_.size(); ++h) {
            if (level > 0 && h == tops_[level - 1]) {
                --level;
                continue;
            }
            const std::uint64_t *row = h > frontier_          ? fill_next(check)
                                       : h % plan_.every == 0 ? kept(h)
                                                              : block_row(h / plan_.every * plan_.every, h, check);
            if (row == nullptr) {
                return std::nullopt;
            }
            if (reaches(h, row, rests_[level] - v_[h])) {
                return take(h, level, check);
            }
        }
        return false;
    }

    // The subset found by next(), its indices ascending.
    [[nodiscard]] std::vector<std::size_t> subset() const { return {tops_.rbegin(), tops_.rend()}; }

  private:
    // Keeps the first `level` indices taken, takes `top`, and completes the
    // rest with the smallest subset below it: the first row that reaches
    // the rest is one past its next index, and rows reach more as they go up.
    std::optional<bool> take(std::size_t top, std::size_t level, stop_check &check)
    {
        tops_.resize(level);
        rests_.resize(level + 1);
        rests_[0] = target_;
        while (true) {
            tops_.push_back(top);
            rests_.push_back(rests_.back() - v_[top]);
            const wide_int rest = rests_.back();
            if (rest == 0) {
                return true;
            }
            // Row `top` reaches the rest; row 0 reaches 0 alone.
            std::size_t below = top / plan_.every * plan_.every;
            while (below > 0 && reaches(below, kept(below), rest)) {
                below -= plan_.every;
            }
            std::size_t r = below + 1;
            for (;; ++r) {
                const std::uint64_t *row = r % plan_.every == 0 ? kept(r) : block_row(below, r, check);
                if (row == nullptr) {
                    return std::nullopt;
                }
                if (reaches(r, row, rest)) {
                    break;
                }
            }
            top = r - 1;
        }
    }

    [[nodiscard]] bool reaches(std::size_t j, const std::uint64_t *row, wide_int s) const noexcept
    {
        const window &w = rows_[j];
        if (!w.holds(s)) {
            return false;
        }
        const std::uint64_t at = w.at(s);
        return ((row[at / 64] >> (at % 64)) & 1U) != 0;
    }

    // Where row j lies while the rows are filled in order.
    std::uint64_t *filling(std::size_t j) noexcept
    {
        return j % plan_.every == 0 ? kept(j) : rolling_.get() + (j % 2) * plan_.widest_words;
    }
    std::uint64_t *kept(std::size_t j) noexcept { return kept_.get() + kept_offsets_[j / plan_.every]; }

    // The row after the fill's last, filled from it; nullptr when stopped.
    const std::uint64_t *fill_next(stop_check &check) noexcept
    {
        const std::size_t j = frontier_;
        if (check.after(rows_[j + 1].words())) {
            return nullptr;
        }
        extend_bits(rows_[j], rows_[j + 1], filling(j), filling(j + 1), v_[j], 0, 1);
        filled_words_ += rows_[j + 1].words();
        frontier_ = j + 1;
        return filling(j + 1);
    }

    // Row r of the block after checkpoint `from`, filled from it as far as
    // r on the first call for it; nullptr when stopped.
    const std::uint64_t *block_row(std::size_t from, std::size_t r, stop_check &check) noexcept
    {
        if (block_from_ != from) {
            block_from_ = from;
            block_rows_ = from;
        }
        const auto at = [&](std::size_t j) {
            return j == from ? kept(j) : block_.get() + (j - from - 1) * plan_.widest_words;
        };
        for (; block_rows_ < r; ++block_rows_) {
            if (check.after(rows_[block_rows_ + 1].words())) {
                return nullptr;
            }
            extend_bits(rows_[block_rows_], rows_[block_rows_ + 1], at(block_rows_), at(block_rows_ + 1),
                        v_[block_rows_], 0, 1);
            filled_words_ += rows_[block_rows_ + 1].words();
        }
        return at(r);
    }

    std::span<const std::int64_t> v_;
    std::int64_t target_;
    std::vector<window> rows_;
    checkpoints plan_;
    std::vector<std::uint64_t> kept_offsets_;
    block<std::uint64_t> kept_;
    block<std::uint64_t> rolling_;
    block<std::uint64_t> block_;
    std::optional<std::size_t> top_;
    std::size_t frontier_ = 0;      // the last row the fill has reached
    std::vector<std::size_t> tops_; // of the subset found last, highest first
    std::vector<wide_int> rests_;   // rests_[i]: the target less tops_[0 .. i - 1]
    std::size_t block_from_ = ~std::size_t{0};
    std::size_t block_rows_ = 0; // the block holds rows up to this one
    std::uint64_t filled_words_ = 0;
};

// The fewest values of a subset of the values below j that reaches each sum
// of row j's window; `none` where no subset reaches it. One cell a sum,
// where reach_table has one bit.
class fewest_table {
  public:
    using cell = std::uint16_t;
    static constexpr cell none = 0xFFFF;

    fewest_table(std::span<const std::int64_t> v, std::int64_t target, std::size_t &bytes)
        : rows_(windows_of(v, target)), offsets_(rows_.size() + 1, 0)
    {
        for (std::size_t j = 0; j < rows_.size(); ++j) {
            offsets_[j + 1] = offsets_[j] + rows_[j].width();
        }
        cells_ = allocate<cell>(offsets_.back(), bytes, access::at_random, "the dynamic-programming table");
    }

    void seed() noexcept
    {
        std::fill(row(0), row(0) + rows_[0].width(), none);
        if (rows_[0].holds(0)) {
            row(0)[rows_[0].at(0)] = 0;
        }
    }

    // Row j + 1 from row j: a sum is reached without value j, or with it
    // by one value more.
    // Part `part` of `parts` of it, as reach_table's.
    void extend(std::size_t j, std::int64_t value, std::size_t part = 0, std::size_t parts = 1) noexcept
    {
        const window &from = rows_[j];
        const window &to = rows_[j + 1];
        const std::uint64_t width = to.width();
        const auto begin = static_cast<std::int64_t>(share_of(width, part, parts));
        const auto end = static_cast<std::int64_t>(share_of(width, part + 1, parts));
        if (begin >= end) {
            return;
        }
        cell *dst = row(j + 1);
        std::fill(dst + begin, dst + end, none);
        const cell *src = row(j);
        // Sums of row j + 1 that row j holds as they are (extra 0), then as
        // they are less the value (extra 1).
        const auto merge = [&](std::int64_t shift, cell extra) {
            const overlap o = shifted(from, to, shift, begin, end);
            for (std::int64_t k = 0; k <= o.last - o.first; ++k) {
                const cell c = src[o.source + k];
                const cell with = c == none ? none : static_cast<cell>(c + extra);
                cell &d = dst[o.first + k];
                d = std::min(d, with);
            }
        };
        merge(0, 0);
        merge(value, 1);
    }

    // The fewest values below j that reach s, or none.
    [[nodiscard]] cell fewest(std::size_t j, wide_int s) const noexcept
    {
        const window &w = rows_[j];
        return w.holds(s) ? row(j)[w.at(s)] : none;
    }

    [[nodiscard]] std::uint64_t cells() const noexcept { return offsets_.back(); }
    [[nodiscard]] static bool enough(std::size_t /*j*/) noexcept { return false; }
    // The units that extend() cuts row j into parts by: its cells.
    [[nodiscard]] std::uint64_t row_size(std::size_t j) const noexcept { return rows_[j].width(); }

  private:
    [[nodiscard]] const cell *row(std::size_t j) const noexcept { return cells_.get() + offsets_[j]; }
    cell *row(std::size_t j) noexcept { return cells_.get() + offsets_[j]; }

    std::vector<window> rows_;
    std::vector<std::uint64_t> offsets_;
    block<cell> cells_;
};

} // namespace

dp_size dp_table_size(std::span<const std::int64_t> values, std::int64_t target, order ranking, bool count,
                      std::size_t limit) noexcept
{
    dp_size size;
    if (ranking == order::fewest && values.size() >= fewest_table::none) {
        return size; // a count of values that a cell cannot hold
    }
    std::uint64_t widest = 0;
    try {
        for (const window &w : windows_of(values, target)) {
            // Past 2^60 sums in one row nothing below can be held anyway, and
            // the sums that follow cannot overflow.
            if (w.width() > (std::uint64_t{1} << 60) || size.cells > ~std::uint64_t{0} - w.width()) {
                return dp_size{};
            }
            size.cells += w.width();
            size.words += w.words();
            widest = std::max(widest, w.width());
        }
    } catch (const std::bad_alloc &) {
        return dp_size{};
    }
    std::uint64_t table = ranking == order::fewest ? size.cells : size.words * 8;
    if (ranking == order::smallest && limit <= checkpoint_limit) {
        try {
            const std::vector<window> rows = windows_of(values, target);
            if (checkpoints_pay(rows)) {
                table = checkpoints_of(rows).words() * 8;
            }
        } catch (const std::bad_alloc &) {
            return dp_size{};
        }
    }
    if (ranking == order::fewest && size.cells > ~std::uint64_t{0} / sizeof(fewest_table::cell)) {
        return dp_size{};
    }
    size.bytes = ranking == order::fewest ? table * sizeof(fewest_table::cell) : table;
    if (count) {
        size.bytes += 2 * widest * sizeof(std::uint64_t);
    }
    if (ranking == order::smallest && !count) {
        size.cells = 0;
    }
    size.fits = true;
    return size;
}

namespace {

// How many nonempty subsets reach the target, row by row with only two rows
// kept; held at 2^64 - 1. nullopt when stopped.
// Its progress goes from `start` to the end of the run.
std::optional<std::uint64_t> count_subsets(std::span<const std::int64_t> v, std::int64_t target,
                                           const std::stop_token &stop, std::size_t &bytes, progress_gate &progress,
                                           double start)
{
    const std::vector<window> rows = windows_of(v, target);
    std::uint64_t widest = 0;
    double cells = 0;
    for (const window &w : rows) {
        widest = std::max(widest, w.width());
        cells += 2 * static_cast<double>(w.width());
    }
    progress.phase(start, 1, cells);
    block<std::uint64_t> a = allocate<std::uint64_t>(widest, bytes, access::in_order, "the counts of sums");
    block<std::uint64_t> b = allocate<std::uint64_t>(widest, bytes, access::in_order, "the counts of sums");
    std::fill(a.get(), a.get() + rows[0].width(), 0);
    if (rows[0].holds(0)) {
        a[rows[0].at(0)] = 1; // the empty subset
    }
    // A row may hold most of the table: its sums go a stop check's
    // interval at a time.
    stop_check check(stop);
    constexpr std::int64_t piece = stop_check::interval;
    for (std::size_t j = 0; j < v.size(); ++j) {
        if (check.now()) {
            return std::nullopt;
        }
        const window &from = rows[j];
        const window &to = rows[j + 1];
        std::fill(b.get(), b.get() + to.width(), 0);
        for (const std::int64_t shift : {std::int64_t{0}, v[j]}) {
            const overlap o = shifted(from, to, shift, 0, static_cast<std::int64_t>(to.width()));
            for (std::int64_t k0 = 0; k0 <= o.last - o.first; k0 += piece) {
                if (check.after(static_cast<std::uint64_t>(piece))) {
                    return std::nullopt;
                }
                const std::int64_t k1 = std::min(k0 + piece, o.last - o.first + 1);
                for (std::int64_t k = k0; k < k1; ++k) {
                    std::uint64_t &d = b[static_cast<std::uint64_t>(o.first + k)];
                    d = add_saturated(d, a[static_cast<std::uint64_t>(o.source + k)]);
                }
            }
        }
        std::swap(a, b);
    }
    const window &w = rows.back();
    std::uint64_t n = w.holds(target) ? a[w.at(target)] : 0;
    if (target == 0 && n != ~std::uint64_t{0}) {
        --n; // the empty subset is no answer
    }
    return n;
}

// Fills rows 1 .. n of a table, each from the one before: `threads` threads
// fill their part of every row, and meet at a barrier between rows, where one
// of them reports progress and looks for a stop. A row may hold most of the
// table: each thread fills its part a stop check's interval of units at a
// time, and one that sees a stop goes on to the barrier. False when stopped.
// What the rows hold, words or cells.
template <typename Table> double row_sizes(const Table &table, std::size_t n) noexcept
{
    double size = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        size += static_cast<double>(table.row_size(j));
    }
    return size;
}

// The units that fill_rows counts for the rows: a stop check's interval at
// least of every part of a row.
template <typename Table> double row_units(const Table &table, std::size_t n, int threads) noexcept
{
    const auto parts = static_cast<std::uint64_t>(std::max(threads, 1));
    constexpr auto piece = static_cast<std::uint64_t>(stop_check::interval);
    double units = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        units += static_cast<double>(std::max<std::uint64_t>(1, table.row_size(j) / parts / piece) * parts * piece);
    }
    return units;
}

// Its progress goes from 0 to `to`, by the rows' units of work.
template <typename Table>
bool fill_rows(Table &table, std::span<const std::int64_t> v, int threads, run_control &control, double to)
{
    const std::stop_token stop = control.stop();
    const std::size_t n = v.size();
    bool halt = false;
    bool finished = table.enough(0);
    std::size_t row = 0;
    const auto between_rows = [&]() noexcept {
        ++row;
        finished = table.enough(row);
        control.progress().pulse(0);
        halt = stop.stop_requested();
    };
    const auto parts = static_cast<std::size_t>(std::max(threads, 1));
    std::barrier sync(static_cast<std::ptrdiff_t>(parts), between_rows);
    const auto fill = [&](std::size_t part) {
        stop_check check(stop);
        constexpr auto piece = static_cast<std::uint64_t>(stop_check::interval);
        for (std::size_t j = 0; j < n && !halt && !finished; ++j) {
            // Pieces of every part alike, so that part p's pieces make up
            // the part that extend() gives p of `parts`.
            const std::uint64_t pieces = std::max<std::uint64_t>(1, table.row_size(j + 1) / parts / piece);
            for (std::uint64_t k = 0; k < pieces && !check.after(piece); ++k) {
                table.extend(j, v[j], part * pieces + k, parts * pieces);
            }
            sync.arrive_and_wait();
        }
    };
    if (n == 0 || finished || stop.stop_requested()) {
        return !stop.stop_requested();
    }
    control.guard([&] { control.progress().phase(0, to, row_units(table, n, threads)); });
    {
        std::vector<std::jthread> pool;
        std::size_t started = 1;
        for (; started < parts; ++started) {
            if (!control.guard([&] { start_thread(pool, [&fill, started] { fill(started); }); })) {
                break;
            }
        }
        // A part whose thread did not start is filled by none: the failure
        // stops the search, and the barrier no longer waits for it.
        for (std::size_t missing = started; missing < parts; ++missing) {
            sync.arrive_and_drop();
        }
        fill(0);
    }
    return !halt;
}

// One level of the walk that rebuilds the answers from the top.
struct level {
    std::size_t top;      // indices below this one are still open
    wide_int rest;        // exact: it may pass 64 bits on the way to the target
    std::size_t next;     // the next top index to try at this level
    std::size_t left = 0; // fewest order: how many values are still to take
};

// The walk that rebuilds the answers from the top, depth first with an
// explicit stack (n may be large): subsets of the values below `top` that sum
// to `rest`, smallest first: the empty one when rest is 0, then those whose
// top index is 0, 1, ... A top index h is tried only when may_take(h, rest
// after h, values left after h) holds, so the rule prunes. False when stopped.
//
// The smallest order takes every size (left is unused); the fewest order
// asks for exactly `size` values.
template <typename Rule>
bool walk_subsets(std::span<const std::int64_t> v, std::int64_t target, std::optional<std::size_t> size,
                  std::size_t limit, const std::stop_token &stop, const Rule &may_take,
                  std::vector<std::vector<std::size_t>> &out)
{
    std::vector<level> stack{{v.size(), target, 0, size.value_or(0)}};
    std::vector<std::size_t> chosen; // chosen[d] is the index taken at depth d
    bool fresh = true;               // the top level has just been entered
    stop_check check(stop);
    std::uint64_t tried = 0; // the top indices tried since the last step, each a unit
    while (!stack.empty() && out.size() < limit) {
        if (check.after(1 + tried)) {
            return false;
        }
        level &l = stack.back();
        if (fresh && l.rest == 0 && !chosen.empty() && (!size || l.left == 0)) {
            out.emplace_back(chosen.rbegin(), chosen.rend());
        }
        if (fresh && size && l.left == 0) {
            l.next = l.top; // nothing more to take here
        }
        fresh = false;
        tried = 0;
        while (l.next < l.top && !may_take(l.next, l.rest - v[l.next], l.left)) {
            ++l.next;
            ++tried;
        }
        if (l.next >= l.top) {
            stack.pop_back();
            if (!chosen.empty()) {
                chosen.pop_back();
            }
            continue;
        }
        const std::size_t h = l.next++;
        chosen.push_back(h);
        stack.push_back(level{h, l.rest - v[h], 0, size ? l.left - 1 : 0});
        fresh = true;
    }
    return true;
}

} // namespace

// Measured on the development machine (release build, one thread), in
// seconds: one bitset word (smallest order) or one cell (fewest order, and
// counting) of a row.
constexpr double seconds_per_dp_word = 4e-9;
constexpr double seconds_per_dp_cell = 1e-9;

namespace {

// Where the rows' progress ends and the walk's: the rows, then the walk that
// rebuilds the answers (a hundredth of the rows), then a count's own pass,
// each by its estimate.
struct dp_shares {
    double rows = 0.99;
    double walk = 1;
};

dp_shares shares_of(const problem &p, double row_seconds)
{
    double count_seconds = 0;
    if (p.count) {
        for (const window &w : windows_of(p.values, p.target)) {
            count_seconds += 2 * static_cast<double>(w.width()) * seconds_per_dp_cell;
        }
    }
    const double all = row_seconds * 1.01 + count_seconds;
    return all > 0 ? dp_shares{row_seconds / all, row_seconds * 1.01 / all} : dp_shares{};
}

} // namespace

engine_outcome run_dp(const problem &p, const plan &pl, run_control &control)
{
    const std::stop_token stop = control.stop();
    engine_outcome out;
    const std::span<const std::int64_t> v = p.values;
    const std::size_t n = v.size();
    std::uint64_t probed_hits = 0;
    if (n <= 64 && n > 0) {
        smallest_masks found(p.limit, p.ranking, !p.count, p.max_size);
        mask_range range = pl.range;
        if (probe_start(p, range, found, out.work, probed_hits, out.count_by_size)) {
            out.masks = found.take();
            out.count = probed_hits;
            out.complete = true;
            return out;
        }
        // Kept if the search stops: the masks before range.first are searched.
        out.masks = found.take();
        out.proven_below = range.first;
    }
    std::vector<std::vector<std::size_t>> found;
    dp_shares share;
    progress_gate &progress = control.progress();
    // The walk's length is known only as it goes: about n steps an answer.
    const auto walk_phase = [&] {
        progress.phase(share.rows, share.walk, static_cast<double>(n) * static_cast<double>(std::min(p.limit, n)));
    };
    if (p.ranking == order::fewest) {
        fewest_table table(v, p.target, out.table_bytes);
        table.seed();
        share = shares_of(p, row_sizes(table, n) * seconds_per_dp_cell);
        if (!fill_rows(table, v, pl.threads, control, share.rows)) {
            return out;
        }
        walk_phase();
        out.work = static_cast<double>(table.cells());
        const fewest_table::cell least = table.fewest(n, p.target);
        const std::size_t largest = p.max_size == 0 ? n : std::min(n, p.max_size);
        for (std::size_t size = least == 0 ? 1 : least;
             least != fewest_table::none && size <= largest && found.size() < p.limit; ++size) {
            // The values below h can complete the rest in few enough values;
            // for the fewest size itself that never fails further down.
            const auto few_enough = [&table](std::size_t h, wide_int rest, std::size_t left) {
                return table.fewest(h, rest) <= left - 1;
            };
            if (!walk_subsets(v, p.target, size, p.limit, stop, few_enough, found)) {
                return out;
            }
        }
    } else if (p.limit <= checkpoint_limit && checkpoints_pay(windows_of(v, p.target))) {
        checkpointed_reach reach(v, p.target, out.table_bytes);
        reach.seed();
        share = shares_of(p, row_sizes(reach, n) * seconds_per_dp_word);
        const bool filled = fill_rows(reach, v, pl.threads, control, share.rows);
        walk_phase();
        out.work = reach.words_filled();
        if (!filled) {
            return out;
        }
        while (found.size() < p.limit) {
            const std::optional<bool> more = reach.next(stop);
            out.work = reach.words_filled();
            if (!more) {
                return out;
            }
            if (!*more) {
                break;
            }
            found.push_back(reach.subset());
        }
    } else {
        reach_table reach(v, p.target, out.table_bytes);
        reach.seed();
        share = shares_of(p, row_sizes(reach, n) * seconds_per_dp_word);
        if (!fill_rows(reach, v, pl.threads, control, share.rows)) {
            return out;
        }
        walk_phase();
        out.work = static_cast<double>(reach.words());
        const auto reached = [&reach](std::size_t h, wide_int rest, std::size_t) { return reach.reaches(h, rest); };
        if (!walk_subsets(v, p.target, std::nullopt, p.limit, stop, reached, found)) {
            return out; // not yet the smallest: the walk has not reached every one below them
        }
    }
    if (p.count) {
        const std::optional<std::uint64_t> counted =
            count_subsets(v, p.target, stop, out.table_bytes, progress, share.walk);
        if (!counted) {
            return out;
        }
        out.count = *counted;
    }
    out.index_sets = std::move(found);
    out.masks.clear(); // the walk has found those of the first masks again, with the rest
    out.complete = true;
    return out;
}

// Rows are filled by every thread in parts, meeting between rows. Measured:
// at 1 000 values within +-10^4 (rows of about 20 000 words) four threads
// took 30 times as long as one, the waits between rows costing far more than
// the rows; a thread is worth its waits at a quarter of a million words a row.
constexpr double dp_words_per_thread_and_row = 262144;

namespace {

candidate plan_dp(std::span<const std::int64_t> values, std::int64_t target, const options &opts, int threads,
                  std::size_t budget, std::uint64_t &bytes_needed)
{
    candidate c;
    const dp_size size = dp_table_size(values, target, opts.ranking, opts.count, opts.limit);
    bytes_needed = size.fits ? size.bytes : std::numeric_limits<std::uint64_t>::max();
    if (!size.fits || bytes_needed > budget) {
        return c;
    }
    // Held at 2^64 - 1: the magnitudes of a few values near the limits
    // already add up past 64 bits.
    std::uint64_t span = 0;
    for (const std::int64_t v : values) {
        span = add_saturated(span, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    }
    c.fits = true;
    c.p.method = engine::dp;
    const double per_row = static_cast<double>(size.words + size.cells) / static_cast<double>(values.size() + 1);
    c.p.threads =
        opts.threads != 0
            ? threads
            : static_cast<int>(std::clamp(per_row / dp_words_per_thread_and_row, 1.0, static_cast<double>(threads)));
    c.p.dp_span = add_saturated(span, 1);
    c.p.table_bytes = static_cast<std::size_t>(bytes_needed);
    c.p.work = static_cast<double>(size.words + size.cells);
    c.p.estimated_seconds = (static_cast<double>(size.words) * seconds_per_dp_word +
                             static_cast<double>(size.cells) * seconds_per_dp_cell) /
                            effective_threads(c.p.threads);
    return c;
}

class dp_engine final : public engine_room {
  public:
    [[nodiscard]] engine id() const noexcept override { return engine::dp; }
    [[nodiscard]] support supports() const noexcept override
    {
        return {.fewest_values = 0,
                .most_values = std::numeric_limits<std::size_t>::max(),
                .smallest_order = true,
                .fewest_order = true,
                .count_fewest = false,
                .shards = false,
                .resume = cursor::none,
                .caller_ranges = false,
                .by_size = false};
    }
    [[nodiscard]] candidate estimate(const request_facts &r) const override
    {
        if (r.mixed) {
            // Mixed sums have no span: nothing a table by sum could hold.
            candidate none;
            none.bytes_needed = std::numeric_limits<std::uint64_t>::max();
            none.p.range = r.range;
            return none;
        }
        std::uint64_t needed = 0;
        candidate c = plan_dp(r.values, r.target, r.opts, r.threads, r.budget, needed);
        c.bytes_needed = needed;
        c.p.range = r.range;
        return c;
    }
    [[nodiscard]] engine_outcome run(const problem &p, const plan &pl, const start_point & /*from*/,
                                     run_control &control) const override
    {
        return run_dp(p, pl, control);
    }
};

} // namespace

const engine_room &dp_room() noexcept
{
    static const dp_engine room;
    return room;
}

} // namespace zeroset::detail
