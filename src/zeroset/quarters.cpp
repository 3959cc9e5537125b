// Four quarters. A mask is a | b << qa | c << (qa + qb) | d << (qa + qb + qc):
// the left half (a, b) and the right half (c, d) each have about 2^(n/2)
// sums, too many to table at 64 values. But the sums of a matching pair
// agree modulo M = 2^m: a left sum of residue r meets only right sums of
// residue target - r. So, residue by residue, the left sums of residue r are
// made from the quarters' sums ordered by residue (for each b, the a that
// complete r), hashed, and the right sums of the matching residue streamed
// past them. A residue is a unit of work of about 2^(n/2 - m) sums, made
// from tables of 2^(n/4) sums; every thread takes residues on its own.
//
// The masks below 2^ordered_bits are searched first, in mask order, by the
// meet in the middle: an input with many answers ends there, and a right
// half below 2^(ordered_bits - qa - qb) needs no second look.
#include "engines.hpp"
#include "registry.hpp"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zeroset::detail {

namespace {

// The sums of every subset of a run of values, modulo 2^64, in subset order.
std::vector<std::uint64_t> subset_sums(std::span<const std::int64_t> run)
{
    std::vector<std::uint64_t> sums(std::size_t{1} << run.size(), 0);
    for (std::size_t k = 1; k < sums.size(); ++k) {
        const auto low = static_cast<std::size_t>(std::countr_zero(k));
        sums[k] = sums[k & (k - 1)] + static_cast<std::uint64_t>(run[low]);
    }
    return sums;
}

// Classes of residues hold a few subsets each. Up to `width` of a class are
// taken at once without asking how many there are, so that most classes'
// sizes cost no mispredicted branch; the tables are padded to allow it.
// (Eight at once measured slower: the copies cost more than the branches.)
constexpr std::size_t width = 4;

// The subsets of a run ordered by their sum's residue modulo 2^bits, those
// of one residue in increasing order: where a residue's subsets begin, and
// each one's sum and subset.
struct by_residue {
    std::size_t count;                // subsets; the tables hold `width` more
    std::vector<std::uint32_t> first; // 2^bits + 1
    std::vector<std::uint64_t> sum;
    std::vector<std::uint32_t> subset;

    by_residue(std::span<const std::uint64_t> sums, int bits)
        : count(sums.size()), first((std::size_t{1} << bits) + 1, 0), sum(sums.size() + width),
          subset(sums.size() + width)
    {
        const std::uint64_t low = (std::uint64_t{1} << bits) - 1;
        for (const std::uint64_t s : sums) {
            ++first[(s & low) + 1];
        }
        for (std::size_t r = 1; r < first.size(); ++r) {
            first[r] += first[r - 1];
        }
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (std::size_t k = 0; k < sums.size(); ++k) {
            const std::uint32_t at = next[sums[k] & low]++;
            sum[at] = sums[k];
            subset[at] = static_cast<std::uint32_t>(k);
        }
    }

    [[nodiscard]] std::size_t bytes() const noexcept
    {
        return first.size() * sizeof(std::uint32_t) + sum.size() * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
    }
};

// Where the making of a residue's left sums stands: the next b, and within
// its class of a the next one (a residue whose left sums exceed one batch is
// joined a batch at a time).
struct left_position {
    std::uint64_t b = 0;
    std::uint32_t a_next = 0;
    bool inside = false;
};

// Quarter i of the values, 0 the lowest.
std::span<const std::int64_t> quarter(std::span<const std::int64_t> v, const plan &pl, std::size_t i)
{
    std::size_t from = 0;
    for (std::size_t k = 0; k < i; ++k) {
        from += static_cast<std::size_t>(pl.quarter_sizes.at(k));
    }
    return v.subspan(from, static_cast<std::size_t>(pl.quarter_sizes.at(i)));
}

struct shared_tables {
    int qa, qb, qc, qd, m;
    std::uint64_t residue_mask;
    by_residue a;
    by_residue b;
    by_residue c;
    by_residue d;

    shared_tables(std::span<const std::int64_t> v, const plan &pl)
        : qa(pl.quarter_sizes[0]), qb(pl.quarter_sizes[1]), qc(pl.quarter_sizes[2]), qd(pl.quarter_sizes[3]),
          m(pl.residue_bits), residue_mask((std::uint64_t{1} << pl.residue_bits) - 1),
          a(subset_sums(quarter(v, pl, 0)), pl.residue_bits), b(subset_sums(quarter(v, pl, 1)), pl.residue_bits),
          c(subset_sums(quarter(v, pl, 2)), pl.residue_bits), d(subset_sums(quarter(v, pl, 3)), pl.residue_bits)
    {
    }

    [[nodiscard]] std::size_t bytes() const noexcept { return a.bytes() + b.bytes() + c.bytes() + d.bytes(); }
};

// The share of the progress that the ordered first pass takes: its plan
// keeps it to a sixteenth of the work or less.
constexpr double ordered_share = 0.05;

// A residue's join, partitioned so that each piece of it fits a core's own
// cache. The left sums of a batch are written once, each by the top bits of
// its hash, into one of 2^partition_bits partitions: the writes stream, one
// stream a partition, where a table of the whole batch took a random write
// a sum into memory that every thread shares. The right sums likewise. Then,
// partition by partition, the left sums are chained in a small table with a
// filter beside it, and the right sums of the same partition probe it. A sum
// is stored as eight bytes: 32 bits of its hash and where it comes from (its
// two quarters' places in their tables), from which a match of those bits
// is confirmed in full. A partition whose room is full passes its left sums
// to the spill, a table of its own that every right sum probes while it
// holds any (crowded sums, many equal, fall into one partition); a full
// spill ends the batch, and a full partition of right sums joins what is
// stored so far.
struct batch_shape {
    std::size_t batch;    // left sums in a batch at most: the partitions' and the spill's
    int partition_bits;   // at least 1
    std::size_t left_cap; // left sums a partition holds
    std::size_t spill;
    std::size_t right_cap; // right sums a partition holds before they are joined
    int table_bits;        // heads of a partition's table: one to two a sum
    int spill_bits;        // heads of the spill's table
};

// The left sums of one residue, on average, and partitions that hold them
// with an eighth more for unevenness (the residues of values drawn at random
// hold within a few in a thousand of the average; a residue of more is
// joined in more than one batch), of about 4096 sums each: with its table
// and filter, a partition takes about 80 KB.
batch_shape shape_of(const std::array<int, 4> &quarter_sizes, int residue_bits) noexcept
{
    const int average_bits = std::clamp(quarter_sizes[0] + quarter_sizes[1] - residue_bits, 10, 25);
    const int partition_bits = std::max(1, average_bits - 12);
    const std::size_t left_cap = ((std::size_t{9} << (average_bits - partition_bits)) / 8 + 7) & ~std::size_t{7};
    const std::size_t right_cap = left_cap;
    const std::size_t spill = std::size_t{1} << (average_bits - 3);
    return {.batch = (left_cap << partition_bits) + spill,
            .partition_bits = partition_bits,
            .left_cap = left_cap,
            .spill = spill,
            .right_cap = right_cap,
            .table_bits = static_cast<int>(std::bit_width(left_cap)),
            .spill_bits = static_cast<int>(std::bit_width(spill))};
}

// One thread's room for joining residues. Masks are 64 bits (smallest_masks
// keeps them) or 128 (wide_kept).
template <typename Mask, typename Kept> class residue_join {
  public:
    residue_join(const problem &p, const shared_tables &t, const batch_shape &shape, int ordered_bits, Kept &found,
                 const std::stop_token &stop)
        : p_(p), t_(t), shape_(shape), parts_(std::size_t{1} << shape.partition_bits), found_(found), check_(stop),
          left_(shape.batch, parts_, t.qa + t.qb > 32),
          right_(shape.right_cap << shape.partition_bits, parts_, t.qc + t.qd > 32), left_fill_(parts_),
          right_fill_(parts_), head_(std::size_t{1} << std::max(shape.table_bits, shape.spill_bits)),
          next_(std::max(shape.left_cap, shape.spill)),
          filter_(filter_words(std::max(shape.table_bits, shape.spill_bits))),
          right_floor_(std::uint64_t{1} << (ordered_bits - t.qa - t.qb)), target_(static_cast<std::uint64_t>(p.target))
    {
    }

    // Searches residue r; false when a stop request cut it short. Every
    // step looks at the stop by the work it has done: where the sums crowd
    // into few residues, one batch of left sums meets every right half.
    bool search(std::uint64_t r)
    {
        if (check_.now()) {
            return false;
        }
        left_position at;
        while (at.b < t_.b.count) {
            // A batch is made in bounded time: at most a batch of sums, from
            // one pass over the classes of b.
            const std::size_t made = make_left(r, at);
            if (made == 0) {
                break;
            }
            if (check_.after(made) || !stream_right((target_ - r) & t_.residue_mask)) {
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
    // In the fewest order, with a count: the hits by their number of values.
    [[nodiscard]] const std::array<std::uint64_t, 129> &hits_by_size() const noexcept { return hits_by_size_; }
    [[nodiscard]] double work() const noexcept { return work_; }

    static std::size_t bytes(const batch_shape &s, int left_bits, int right_bits) noexcept
    {
        const auto sum_bytes = [](int bits) { return sizeof(std::uint64_t) + (bits > 32 ? sizeof(std::uint32_t) : 0); };
        const std::size_t parts = std::size_t{1} << s.partition_bits;
        const int table_bits = std::max(s.table_bits, s.spill_bits);
        return s.batch * sum_bytes(left_bits) + s.right_cap * parts * sum_bytes(right_bits) +
               2 * parts * sizeof(std::uint32_t) + (std::size_t{1} << table_bits) * sizeof(std::uint32_t) +
               std::max(s.left_cap, s.spill) * sizeof(std::uint32_t) + filter_words(table_bits) * sizeof(std::uint64_t);
    }

  private:
    // Sixteen bits of filter a slot of a table: each sum sets two bits of
    // one word, and about 1.4% of the right sums pass.
    static constexpr int filter_extra_bits = 4;
    static std::size_t filter_words(int table_bits) noexcept
    {
        return std::size_t{1} << std::max(0, table_bits + filter_extra_bits - 6);
    }

    // Sums stored by partition: each one's key, 32 bits of its hash over the
    // low 32 bits of its place (its second quarter's place in its table
    // above its first's), and, for halves of more values, the rest of it.
    // Keys are written a cache line at a time: each partition gathers eight
    // in a line of its own, which then goes to memory whole and past the
    // caches, so that no write reads its line first. A partition's keys
    // begin on a line.
    class stored {
      public:
        stored(std::size_t size, std::size_t parts, bool wide)
            : room_(size + line_keys), lines_(parts * line_keys), high_(wide ? size : 0)
        {
            void *at = room_.data();
            std::size_t space = room_.size() * sizeof(std::uint64_t);
            key_ = static_cast<std::uint64_t *>(std::align(64, size * sizeof(std::uint64_t), at, space));
        }
        stored(const stored &) = delete;
        stored &operator=(const stored &) = delete;
        stored(stored &&) = delete;
        stored &operator=(stored &&) = delete;
        ~stored() = default;

        [[nodiscard]] std::uint64_t *keys() noexcept { return key_; }
        [[nodiscard]] const std::uint64_t *keys() const noexcept { return key_; }
        [[nodiscard]] std::uint64_t *lines() noexcept { return lines_.data(); }
        [[nodiscard]] std::uint32_t *highs() noexcept { return high_.empty() ? nullptr : high_.data(); }

        [[nodiscard]] std::uint64_t place(std::size_t k) const noexcept
        {
            return (key_[k] & 0xFFFF'FFFFU) | (high_.empty() ? 0 : std::uint64_t{high_[k]} << 32);
        }

        // Writes what the partitions' lines hold of their last keys.
        void flush(std::span<const std::uint32_t> fill, std::size_t cap) noexcept
        {
            for (std::size_t part = 0; part < fill.size(); ++part) {
                const std::size_t held = fill[part] % line_keys;
                std::copy_n(lines_.data() + part * line_keys, held, key_ + part * cap + fill[part] - held);
            }
        }

      private:
        std::vector<std::uint64_t> room_;
        std::uint64_t *key_;
        std::vector<std::uint64_t> lines_;
        std::vector<std::uint32_t> high_;
    };

    static constexpr std::size_t line_keys = 8;

    // The f-th key of partition `part`, into its line; a full line to the
    // partition's keys.
    static void put(std::uint64_t *keys, std::uint64_t *lines, std::size_t part, std::size_t cap, std::size_t f,
                    std::uint64_t key) noexcept
    {
        std::uint64_t *const line = lines + part * line_keys;
        line[f % line_keys] = key;
        if (f % line_keys == line_keys - 1) {
            std::uint64_t *const to = keys + part * cap + f + 1 - line_keys;
            for (std::size_t i = 0; i < line_keys; ++i) {
#if defined(__clang__)
                __builtin_nontemporal_store(line[i], to + i);
#else
                to[i] = line[i];
#endif
            }
        }
    }

    // Fibonacci hashing: the sums of one residue share their low bits, and
    // the top bits of the product mix all of them.
    static std::uint64_t mix(std::uint64_t s) noexcept
    {
        return s * 0x9E37'79B9'7F4A'7C15ULL;
    }
    // The 32 bits of a hash that a key keeps, below the partition's: the
    // top bits of the product, which mix all of the sum's.
    static std::uint64_t kept_bits(std::uint64_t h) noexcept
    {
        return (h >> 26) << 32;
    }

    // Where a key's kept bits f fall in a table: its head (their top
    // `bits`), its filter's word (of 64 bits), and that word's two bits, the
    // twelve bits of f below the word's.
    struct slots {
        int head_shift;
        int word_shift;

        explicit slots(int bits) : head_shift(32 - bits), word_shift(32 - std::max(0, bits + filter_extra_bits - 6)) {}

        [[nodiscard]] std::size_t head(std::uint64_t f) const noexcept { return f >> head_shift; }
        [[nodiscard]] std::size_t word(std::uint64_t f) const noexcept { return f >> word_shift; }
        [[nodiscard]] std::uint64_t pair(std::uint64_t f) const noexcept
        {
            const std::uint64_t below = (f << 12) >> word_shift;
            return (std::uint64_t{1} << (below & 63U)) | (std::uint64_t{1} << ((below >> 6) & 63U));
        }
    };

    // The left sums of residue r from `at` on, into the partitions, until
    // the b run out or the spill is full; their number. The b go in the
    // order of their residues, so that the class of a that completes each is
    // read next to the one before: both tables stream. The loop works on
    // copies of where it stands and of the tables' addresses, which its
    // stores cannot change.
    std::size_t make_left(std::uint64_t r, left_position &at)
    {
        std::fill(left_fill_.begin(), left_fill_.end(), 0);
        std::size_t spilled = 0;
        std::size_t made = 0;
        const std::uint64_t bs = t_.b.count;
        const std::uint64_t from = at.b;
        const std::uint64_t residue_mask = t_.residue_mask;
        const int qa = t_.qa;
        const int part_shift = 64 - shape_.partition_bits;
        const std::size_t cap = shape_.left_cap;
        const std::size_t spill_at = cap * parts_;
        const std::size_t spill_end = spill_at + shape_.spill;
        const std::uint64_t *const a_sum = t_.a.sum.data();
        const std::uint32_t *const a_first = t_.a.first.data();
        const std::uint64_t *const b_sum = t_.b.sum.data();
        std::uint32_t *const fill = left_fill_.data();
        std::uint64_t *const keys = left_.keys();
        std::uint64_t *const lines = left_.lines();
        std::uint32_t *const highs = left_.highs();
        std::uint64_t b = at.b;
        std::uint32_t j = at.inside ? at.a_next : 0;
        bool inside = at.inside;
        for (; b < bs; ++b) {
            const std::uint64_t sb = b_sum[b];
            const std::uint64_t x = (r - sb) & residue_mask;
            if (!inside) {
                j = a_first[x];
            }
            inside = false;
            const std::uint32_t end = a_first[x + 1];
            const std::uint64_t above = b << qa;
            for (; j < end; ++j) {
                const std::uint64_t h = mix(sb + a_sum[j]);
                const auto part = static_cast<std::size_t>(h >> part_shift);
                const std::uint64_t place = above | j;
                const std::uint64_t key = kept_bits(h) | (place & 0xFFFF'FFFFU);
                std::size_t k = part * cap + fill[part];
                if (fill[part] < cap) [[likely]] {
                    put(keys, lines, part, cap, fill[part]++, key);
                } else if (spill_at + spilled < spill_end) {
                    k = spill_at + spilled++;
                    keys[k] = key;
                } else {
                    inside = true;
                    break;
                }
                if (highs != nullptr) {
                    highs[k] = static_cast<std::uint32_t>(place >> 32);
                }
                ++made;
            }
            if (inside) {
                break;
            }
        }
        left_.flush(left_fill_, cap);
        spilled_ = spilled;
        at = {.b = b, .a_next = j, .inside = inside};
        work_ += static_cast<double>(made + (b - from));
        return made;
    }

    // Every right half of residue `want` against the left sums, stored by
    // partition and joined whenever a partition is full. The right halves
    // go in the order of their sums' residues, so that the class of each is
    // read next to the one before. False when stopped. The tables are read
    // through copies of their addresses, which the loop's calls and stores
    // cannot change.
    bool stream_right(std::uint64_t want)
    {
        std::fill(right_fill_.begin(), right_fill_.end(), 0);
        const int qc = t_.qc;
        const std::uint64_t ds = t_.d.count;
        const std::uint64_t residue_mask = t_.residue_mask;
        const std::uint64_t target = target_;
        const std::uint64_t floor = right_floor_;
        const int part_shift = 64 - shape_.partition_bits;
        const std::size_t cap = shape_.right_cap;
        const std::uint64_t *const d_sum = t_.d.sum.data();
        const std::uint32_t *const d_subset = t_.d.subset.data();
        const std::uint32_t *const c_first = t_.c.first.data();
        const std::uint64_t *const c_sum = t_.c.sum.data();
        const std::uint32_t *const c_subset = t_.c.subset.data();
        std::uint32_t *const fill = right_fill_.data();
        std::uint64_t *const keys = right_.keys();
        std::uint64_t *const lines = right_.lines();
        std::uint32_t *const highs = right_.highs();
        std::uint64_t visited = 0; // the classes' sums
        const auto stopped = [&] {
            work_ += static_cast<double>(visited);
            return false;
        };
        for (std::uint64_t d = 0; d < ds; ++d) {
            if ((d & 255U) == 255U && check_.after(256)) {
                return stopped();
            }
            const std::uint64_t high = std::uint64_t{d_subset[d]} << qc;
            const std::uint64_t above = d << qc;
            const std::uint64_t rest = target - d_sum[d];
            const std::uint64_t y = (want - d_sum[d]) & residue_mask;
            const std::uint32_t end = c_first[y + 1];
            visited += end - c_first[y];
            for (std::uint32_t j = c_first[y]; j < end; ++j) {
                if ((high | c_subset[j]) < floor) {
                    continue; // searched in mask order already
                }
                const std::uint64_t h = mix(rest - c_sum[j]);
                const auto part = static_cast<std::size_t>(h >> part_shift);
                if (fill[part] == cap && !join()) {
                    return stopped();
                }
                const std::size_t k = part * cap + fill[part];
                const std::uint64_t place = above | j;
                put(keys, lines, part, cap, fill[part]++, kept_bits(h) | (place & 0xFFFF'FFFFU));
                if (highs != nullptr) {
                    highs[k] = static_cast<std::uint32_t>(place >> 32);
                }
            }
            if (end - c_first[y] > 256 && check_.after(end - c_first[y])) {
                return stopped();
            }
        }
        if (!join()) {
            return stopped();
        }
        work_ += static_cast<double>(visited + ds);
        return true;
    }

    // The right sums stored so far against the left sums, partition by
    // partition, then against the spill; the right partitions emptied.
    // False when stopped.
    bool join()
    {
        right_.flush(right_fill_, shape_.right_cap);
        const slots in_part(shape_.table_bits);
        for (std::size_t part = 0; part < parts_; ++part) {
            if (right_fill_[part] == 0 || left_fill_[part] == 0) {
                continue;
            }
            chain(part * shape_.left_cap, left_fill_[part], shape_.table_bits, in_part);
            if (!probe(part, part * shape_.left_cap, in_part)) {
                return false;
            }
        }
        if (spilled_ > 0) {
            const slots in_spill(shape_.spill_bits);
            const std::size_t spill_at = shape_.left_cap * parts_;
            chain(spill_at, spilled_, shape_.spill_bits, in_spill);
            for (std::size_t part = 0; part < parts_; ++part) {
                if (!probe(part, spill_at, in_spill)) {
                    return false;
                }
            }
        }
        std::fill(right_fill_.begin(), right_fill_.end(), 0);
        return true;
    }

    static std::uint64_t kept_of(std::uint64_t key) noexcept
    {
        return key >> 32;
    }

    // Chains the left sums from..from + count by their kept bits, one to
    // two chains a sum, and sets their filter bits.
    void chain(std::size_t from, std::size_t count, int bits, slots at)
    {
        std::uint32_t *const heads = head_.data();
        std::uint32_t *const next = next_.data();
        std::uint64_t *const filter = filter_.data();
        const std::uint64_t *const keys = left_.keys() + from;
        std::fill_n(heads, std::size_t{1} << bits, 0);
        std::fill_n(filter, filter_words(bits), 0);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t h = kept_of(keys[k]);
            filter[at.word(h)] |= at.pair(h);
            std::uint32_t &head = heads[at.head(h)];
            next[k] = head;
            head = static_cast<std::uint32_t>(k + 1);
        }
    }

    // The right sums of partition `part` against the left sums chained from
    // `from` on; false when stopped. A chain of many equal sums looks at
    // the stop as it goes.
    bool probe(std::size_t part, std::size_t from, slots at)
    {
        const std::uint32_t *const heads = head_.data();
        const std::uint32_t *const next = next_.data();
        const std::uint64_t *const filter = filter_.data();
        const std::uint64_t *const left = left_.keys() + from;
        const std::size_t first = part * shape_.right_cap;
        const std::size_t count = right_fill_[part];
        const std::uint64_t *const right = right_.keys() + first;
        std::uint64_t links = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t h = kept_of(right[i]);
            const std::uint64_t pair = at.pair(h);
            if ((filter[at.word(h)] & pair) != pair) [[likely]] {
                continue;
            }
            for (std::uint32_t k = heads[at.head(h)]; k != 0; k = next[k - 1]) {
                if (++links == static_cast<std::uint64_t>(stop_check::interval)) {
                    links = 0;
                    if (check_.after(stop_check::interval)) {
                        return false;
                    }
                }
                if ((left[k - 1] ^ right[i]) >> 32 == 0) {
                    meet(right_.place(first + i), left_.place(from + k - 1));
                }
            }
        }
        return !check_.after(count + links);
    }

    // A right half and a left half, by their places, whose kept hash bits
    // agree: a match when their sums add up modulo 2^64.
    void meet(std::uint64_t right_place, std::uint64_t left_place)
    {
        const std::uint64_t low_bits = (std::uint64_t{1} << t_.qa) - 1;
        const std::uint64_t right_low = (std::uint64_t{1} << t_.qc) - 1;
        const std::size_t a = left_place & low_bits;
        const std::size_t b = left_place >> t_.qa;
        const std::size_t c = right_place & right_low;
        const std::size_t d = right_place >> t_.qc;
        if (t_.a.sum[a] + t_.b.sum[b] + t_.c.sum[c] + t_.d.sum[d] != target_) {
            return;
        }
        const std::uint64_t right = t_.c.subset[c] | std::uint64_t{t_.d.subset[d]} << t_.qc;
        const Mask high = Mask{right} << (t_.qa + t_.qb);
        if (std::popcount(right) > found_.size_bound() || (found_.ranking() == order::smallest && found_.above(high))) {
            return; // too many values, or above the answer
        }
        const Mask mask = high | Mask{t_.a.subset[a] | std::uint64_t{t_.b.subset[b]} << t_.qa};
        if (!p_.count && !found_.admits(mask)) {
            return;
        }
        if (confirmed(p_, mask)) {
            found_.add(mask);
            ++hits_;
            if (by_size_) {
                ++hits_by_size_.at(static_cast<std::size_t>(popcount(mask)));
            }
        }
    }

    const problem &p_;
    const shared_tables &t_;
    batch_shape shape_;
    std::size_t parts_;
    Kept &found_;
    stop_check check_;
    stored left_;  // partition k's from k * left_cap on, then the spill
    stored right_; // partition k's from k * right_cap on
    std::vector<std::uint32_t> left_fill_;
    std::vector<std::uint32_t> right_fill_;
    std::size_t spilled_ = 0;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint64_t> filter_;
    std::uint64_t right_floor_;
    std::uint64_t target_;
    std::uint64_t hits_ = 0;
    const bool by_size_ = p_.count && p_.ranking == order::fewest;
    std::array<std::uint64_t, 129> hits_by_size_{};
    double work_ = 0;
};

// The first K masks in the ranking, of more than 64 values: kept under a
// lock, as hits are rare beside the sums streamed. The high half of the last
// kept mask, readable at once, lets a search skip right halves that cannot
// enter (smallest order).
class wide_kept {
  public:
    wide_kept(std::size_t limit, order ranking, bool prune, std::size_t max_size)
        : kept_(limit, ranking), prune_(prune),
          max_size_(max_size == 0 || max_size > 128 ? 128 : static_cast<int>(max_size)), size_bound_(max_size_)
    {
    }

    [[nodiscard]] order ranking() const noexcept { return kept_.ranking(); }
    [[nodiscard]] int size_bound() const noexcept { return size_bound_.load(std::memory_order_relaxed); }
    // Whether every mask from `smallest` on lies above the last kept.
    [[nodiscard]] bool above(wide_mask smallest) const noexcept
    {
        return static_cast<std::uint64_t>(smallest >> 64) > high_bound_.load(std::memory_order_relaxed);
    }

    [[nodiscard]] bool admits(wide_mask m) { return kept_.admits(m); }

    void add(wide_mask m)
    {
        if (popcount(m) > max_size_) {
            return;
        }
        kept_.add(m, [this](wide_mask last) {
            if (!prune_) {
                return;
            }
            if (kept_.ranking() == order::smallest) {
                high_bound_.store(static_cast<std::uint64_t>(last >> 64), std::memory_order_relaxed);
            } else {
                size_bound_.store(popcount(last), std::memory_order_relaxed);
            }
        });
    }

    [[nodiscard]] std::vector<wide_mask> take() { return kept_.take(); }

  private:
    kept_first<wide_mask> kept_;
    bool prune_;
    int max_size_;
    std::atomic<std::uint64_t> high_bound_{~std::uint64_t{0}};
    std::atomic<int> size_bound_;
};

void put_masks(engine_outcome &out, smallest_masks &found)
{
    out.masks = found.take();
}

void put_masks(engine_outcome &out, wide_kept &found)
{
    out.index_sets.clear();
    for (const wide_mask m : found.take()) {
        out.index_sets.push_back(indices_of(m));
    }
}

// The masks below 2^ordered_bits, which take only the first ordered_bits
// values, by the meet in the middle under a control of its own, its
// progress the first part of the whole. True when that ends the search:
// stopped among them, all the values searched, or the answer found there.
template <typename Mask, typename Kept>
bool ordered_pass(const problem &p, const plan &pl, run_control &control, Kept &found, engine_outcome &out)
{
    problem first_values = p;
    first_values.values = p.values.first(static_cast<std::size_t>(pl.ordered_bits));
    plan ordered = pl;
    ordered.method = engine::mitm;
    ordered.range = mask_range{1, last_mask(pl.ordered_bits)};
    const std::function<void(double)> first_part = [&control](double f) {
        control.progress().report(f * ordered_share);
    };
    run_control ordered_control(control.stop(), first_part);
    const engine_outcome first = run_mitm(first_values, ordered, ordered_control);
    ordered_control.rethrow_failure();
    for (const std::uint64_t m : first.masks) {
        found.add(Mask{m});
    }
    out.work = first.work;
    out.table_bytes = first.table_bytes;
    out.count = first.count;
    out.count_by_size = first.count_by_size;
    if (!first.complete) {
        put_masks(out, found);
        out.proven_below = first.proven_below;
        return true;
    }
    out.proven_below = pl.ordered_bits >= 64 ? 0 : std::uint64_t{1} << pl.ordered_bits;
    if (pl.ordered_bits >= static_cast<int>(p.values.size()) ||
        (p.ranking == order::smallest && !p.count && first.masks.size() == p.limit)) {
        put_masks(out, found);
        out.complete = true;
        out.proven_residue = pl.residues.last + 1;
        return true;
    }
    return false;
}

// Residues are the sums' low bits. Values that all share a factor 2^k
// (amounts in whole hundreds of cents) would crowd every sum into one
// residue in 2^k, so the search runs on the values divided by it: the same
// subsets add up. The k of the values (0 when all are zero).
int shared_twos(std::span<const std::int64_t> values) noexcept
{
    int twos = 63;
    for (const std::int64_t v : values) {
        twos = v == 0 ? twos : std::min(twos, std::countr_zero(static_cast<std::uint64_t>(v)));
    }
    return twos == 63 ? 0 : twos;
}

// The residues begin .. end - 1 of q's values, on every thread of the plan,
// a few at a time: enough that handing them out costs nothing, few enough
// that threads end together. Every residue below proven_residue is settled.
template <typename Mask, typename Kept>
void search_residues(const problem &q, const plan &pl, run_control &control, Kept &found, std::uint64_t begin,
                     std::uint64_t end, engine_outcome &out)
{
    const shared_tables tables(q.values, pl);
    const batch_shape shape = shape_of(pl.quarter_sizes, pl.residue_bits);
    const std::uint64_t per_take =
        std::clamp<std::uint64_t>((end - begin) / (static_cast<std::uint64_t>(pl.threads) * 256), 1, 64);
    const std::uint64_t takes = (end - begin + per_take - 1) / per_take;
    std::vector<std::uint8_t> settled(takes, 0); // each written by the thread that took it
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> hits{0};
    std::mutex by_size_mutex;
    std::vector<double> work(static_cast<std::size_t>(pl.threads), 0);
    const std::stop_token stop = control.stop();
    out.table_bytes = std::max(out.table_bytes, quarters_table_bytes(pl));

    on_threads(pl.threads, control, [&](int t) {
        residue_join<Mask, Kept> join(q, tables, shape, pl.ordered_bits, found, stop);
        for (bool going = true; going;) {
            const std::uint64_t take = next.fetch_add(1, std::memory_order_relaxed);
            if (take >= takes) {
                break;
            }
            const std::uint64_t r0 = begin + take * per_take;
            const std::uint64_t r1 = std::min(end, r0 + per_take);
            for (std::uint64_t r = r0; r < r1 && going; ++r) {
                going = join.search(r);
            }
            if (going) {
                settled[take] = 1;
                const double share = static_cast<double>(done.fetch_add(r1 - r0) + (r1 - r0)) /
                                     static_cast<double>(pl.residues.last - pl.residues.first + 1);
                if (t == 0) {
                    control.progress().report(ordered_share + (1 - ordered_share) * share);
                }
            }
        }
        hits.fetch_add(join.hits(), std::memory_order_relaxed);
        if (q.count && q.ranking == order::fewest) {
            const std::lock_guard lock(by_size_mutex);
            add_counts(out.count_by_size, join.hits_by_size());
        }
        work[static_cast<std::size_t>(t)] = join.work();
    });

    for (const double w : work) {
        out.work += w;
    }
    out.count = add_saturated(out.count, hits.load());
    const auto unsettled = static_cast<std::uint64_t>(std::find(settled.begin(), settled.end(), 0) - settled.begin());
    out.complete = unsettled == takes;
    out.proven_residue = std::min(end, begin + unsettled * per_take);
}

// The ordered pass, then the residues of the plan from `from` on.
template <typename Mask, typename Kept>
engine_outcome search(const problem &p, const plan &pl, run_control &control, Kept &found,
                      std::optional<std::uint64_t> from)
{
    engine_outcome out;
    // The first part of the residues holds the ordered pass; a resumed
    // search has done it.
    if (pl.residues.first == 0 && !from && ordered_pass<Mask>(p, pl, control, found, out)) {
        return out;
    }
    if (pl.residues.first == 0 && from) {
        out.proven_below = pl.ordered_bits >= 64 ? 0 : std::uint64_t{1} << pl.ordered_bits;
    }
    const std::uint64_t begin = from.value_or(pl.residues.first);
    const std::uint64_t end = pl.residues.last + 1; // past the last
    // A target without the values' factor 2^k is reached by none. Mixed
    // components match only modulo 2^64, which halving would narrow.
    const int twos = p.columns.empty() ? shared_twos(p.values) : 0;
    if (begin >= end || std::countr_zero(static_cast<std::uint64_t>(p.target)) < twos) {
        put_masks(out, found);
        out.complete = true;
        out.proven_residue = end;
        return out;
    }
    std::vector<std::int64_t> halved(p.values.begin(), p.values.end());
    for (std::int64_t &v : halved) {
        v >>= twos; // exact: the low bits are zero
    }
    problem q = p;
    q.values = halved;
    q.target = p.target >> twos;
    search_residues<Mask>(q, pl, control, found, begin, end, out);
    put_masks(out, found);
    return out;
}

} // namespace

std::size_t quarters_table_bytes(const plan &pl) noexcept
{
    const batch_shape s = shape_of(pl.quarter_sizes, pl.residue_bits);
    const auto size = [](int bits) { return std::size_t{1} << bits; };
    std::size_t shared = 4 * (size(pl.residue_bits) + 1) * sizeof(std::uint32_t);
    for (const int q : pl.quarter_sizes) {
        shared += (size(q) + width) * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
    }
    return shared + static_cast<std::size_t>(pl.threads) *
                        residue_join<std::uint64_t, smallest_masks>::bytes(s, pl.quarter_sizes[0] + pl.quarter_sizes[1],
                                                                           pl.quarter_sizes[2] + pl.quarter_sizes[3]);
}

engine_outcome run_quarters(const problem &p, const plan &pl, std::optional<std::uint64_t> from, run_control &control,
                            bool wide_masks)
{
    if (p.values.size() <= 64 && !wide_masks) {
        smallest_masks found(p.limit, p.ranking, !p.count, p.max_size);
        return search<std::uint64_t>(p, pl, control, found, from);
    }
    wide_kept found(p.limit, p.ranking, !p.count, p.max_size);
    return search<wide_mask>(p, pl, control, found, from);
}

// Measured on the development machine (release build, one thread), in
// seconds: a class of a quarter visited, a left sum made and chained, a
// right sum filtered (fitted to the worst cases of 48 to 64 values on all 15
// threads), and the start of a thread with its room, which is most of the
// time below 44 values.
constexpr double seconds_per_quarters_thread = 50e-6;
constexpr double seconds_per_class_visit = 1e-9;
constexpr double seconds_per_left_sum = 3e-9;
constexpr double seconds_per_right_sum = 3e-9;

namespace {

// Four quarters: the residue classes visited for each b and each d, the left
// sums made and hashed, and the right sums looked up among them. Its split
// depends on the number of values alone, so that parts searched apart, and
// a search resumed, cut the space alike.
candidate plan_quarters(int n, int threads, bool adapt, std::size_t budget, shard part)
{
    candidate c;
    if (n < 8) {
        return c; // a table of a few sums does it at once
    }
    plan &q = c.p;
    q.method = engine::quarters;
    for (int i = 0; i < 4; ++i) {
        q.quarter_sizes.at(static_cast<std::size_t>(i)) = (n + i) / 4;
    }
    const int qa = q.quarter_sizes[0];
    const int qb = q.quarter_sizes[1];
    const int half = qa + qb;
    // Classes of four subsets of a quarter on average: reading them costs
    // less a subset than classes of one (measured best from 52 to 64
    // values). Past 64 values, classes of one keep the left sums of a
    // residue, 2^(n/2 - residue_bits), nearer a thread's cache (measured
    // best at 68 and 72 values).
    q.residue_bits = std::max(1, n <= 64 ? qa - 2 : qa);
    // The ordered pass: masks below 2^(n - 15), which take a sixteenth or
    // less of the work, at most 2^44 (a table of 2^22 sums), at least the
    // left halves, so that every right half from 2^(ordered_bits - half) on
    // is new.
    q.ordered_bits = std::clamp(n - 15, half, std::max(half, std::min(n - 1, 44)));
    q.residues = residue_cut(q.residue_bits, part);
    const double share = mask_range{q.residues.first + 1, q.residues.last + 1}.size() / std::ldexp(1.0, q.residue_bits);

    const double visits =
        std::ldexp(1.0, q.residue_bits) * (std::ldexp(1.0, qb) + std::ldexp(1.0, q.quarter_sizes[3])) * share;
    const double left = std::ldexp(1.0, half) * share;
    const double right = std::ldexp(1.0, n - half) * share;
    q.work = visits + left + right;
    // Past quarters of 16 values, the quarters' tables and the threads'
    // rooms outgrow the shared cache: each value more costs three quarters
    // again (measured at 68 and 72 values).
    const double outgrown = 1 + 0.75 * std::max(0, qa - 16);
    const double one_thread =
        (visits * seconds_per_class_visit + left * seconds_per_left_sum + right * seconds_per_right_sum) * outgrown;
    q.threads = adapt
                    ? static_cast<int>(std::clamp(q.work / sums_per_started_thread, 1.0, static_cast<double>(threads)))
                    : threads;
    q.estimated_seconds =
        one_thread / effective_threads(q.threads) + seconds_per_quarters_thread * static_cast<double>(q.threads);
    q.table_bytes = quarters_table_bytes(q);
    if (part.part == 1) {
        const candidate ordered =
            plan_mitm(q.ordered_bits, threads, adapt, budget, mask_range{1, last_mask(q.ordered_bits)});
        if (!ordered.fits) {
            return c;
        }
        q.low_bits = ordered.p.low_bits;
        q.high_bits = q.ordered_bits - ordered.p.low_bits;
        q.threads = std::max(q.threads, ordered.p.threads);
        q.work += ordered.p.work;
        q.estimated_seconds += ordered.p.estimated_seconds;
        q.table_bytes = std::max(quarters_table_bytes(q), mitm_table_bytes(ordered.p.low_bits, q.threads));
    }
    q.range = n <= 64 && part.of == 1 ? mask_range{1, last_mask(n)} : mask_range{1, 0};
    c.fits = q.table_bytes <= budget;
    return c;
}

class quarters_engine final : public engine_room {
  public:
    [[nodiscard]] engine id() const noexcept override { return engine::quarters; }
    [[nodiscard]] support supports() const noexcept override
    {
        return {.fewest_values = 8,
                .most_values = max_quarters_values,
                .smallest_order = true,
                .fewest_order = true,
                .count_fewest = true,
                .shards = true,
                .resume = cursor::residue,
                .caller_ranges = false,
                .by_size = false};
    }
    [[nodiscard]] candidate estimate(const request_facts &r) const override
    {
        return plan_quarters(static_cast<int>(r.values.size()), r.threads, r.adapt(), r.budget, r.opts.part);
    }
    [[nodiscard]] engine_outcome run(const problem &p, const plan &pl, const start_point &from,
                                     run_control &control) const override
    {
        return run_quarters(p, pl, from.residue, control);
    }
};

} // namespace

const engine_room &quarters_room() noexcept
{
    static const quarters_engine room;
    return room;
}

} // namespace zeroset::detail
