// Subsets by size. For k = 1, 2, 3, ... the subsets of exactly k values are
// searched in turn, each size by a meet in the middle: a subset's a = k / 2
// lowest indices form its low part, its b = k - a highest its high part. The
// low parts (every a-subset) are tabled by sum; the high parts are taken by
// their highest index, in increasing order, and each looks up the low parts
// that complete it and lie wholly below it. So every subset is found once,
// from its own two halves, and all those whose highest index is below t are
// settled once every high part below t is.
//
// A low part is kept as its colex rank: the a-subsets in increasing order are
// ranks 0, 1, 2, ..., and those whose highest index lies below m are exactly
// the ranks below C(m, a). So "wholly below the high part" is one comparison,
// and the low parts of one sum, kept in rank order, come in the order of the
// subsets they complete.
#include "engines.hpp"
#include "registry.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zeroset::detail {

namespace {

using index = std::uint32_t;

// Binomial coefficients C(m, r) for m <= n, r <= rows, held at 2^64 - 1.
class binomials {
  public:
    binomials(std::size_t n, std::size_t rows) : rows_(rows + 1), c_((n + 1) * rows_, 0)
    {
        for (std::size_t m = 0; m <= n; ++m) {
            at(m, 0) = 1;
            for (std::size_t r = 1; r < rows_ && r <= m; ++r) {
                at(m, r) = add_saturated(at(m - 1, r - 1), r <= m - 1 ? at(m - 1, r) : 0);
            }
        }
    }

    [[nodiscard]] std::uint64_t operator()(std::size_t m, std::size_t r) const noexcept
    {
        return r > m ? 0 : c_[m * rows_ + r];
    }

    // The largest r it holds.
    [[nodiscard]] std::size_t rows() const noexcept { return rows_ - 1; }

    static std::uint64_t bytes_for(std::size_t n, std::size_t rows) noexcept
    {
        return (n + 1) * (rows + 1) * sizeof(std::uint64_t);
    }

  private:
    std::uint64_t &at(std::size_t m, std::size_t r) noexcept { return c_[m * rows_ + r]; }

    std::size_t rows_;
    std::vector<std::uint64_t> c_;
};

// C(n, r), held at 2^64 - 1.
std::uint64_t exact_choose(std::size_t n, std::size_t r) noexcept
{
    if (r > n) {
        return 0;
    }
    wide_int x = 1;
    for (std::size_t i = 0; i < r; ++i) {
        // Exact: the product of i + 1 consecutive numbers is a multiple of (i + 1)!.
        x = x * static_cast<wide_int>(n - i) / static_cast<wide_int>(i + 1);
        if (x > wide_int{~std::uint64_t{0}}) {
            return ~std::uint64_t{0};
        }
    }
    return static_cast<std::uint64_t>(x);
}

// The a-subset of colex rank `rank`, ascending, appended to out.
void unrank(std::uint64_t rank, std::size_t a, std::size_t n, const binomials &c, std::vector<index> &out)
{
    const std::size_t at = out.size();
    out.resize(at + a);
    std::size_t hi = n; // the r-th index lies below hi
    for (std::size_t r = a; r > 0; --r) {
        // The r-th index is the largest m with C(m, r) <= rank.
        std::size_t lo = r - 1;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            (c(mid, r) <= rank ? lo : hi) = mid;
        }
        out[at + r - 1] = static_cast<index>(lo);
        rank -= c(lo, r);
        hi = lo;
    }
}

// The first `limit` subsets found so far, in the fewest order; a packed
// (size, highest index) of the last one lets a thread skip, without the
// lock, what can no longer enter.
class first_subsets {
  public:
    explicit first_subsets(std::size_t limit) : kept_(limit, order::fewest) {}

    // Whether a subset of this size and highest index could still enter.
    [[nodiscard]] bool admits(std::size_t size, index top) const noexcept
    {
        if (!kept_.full()) {
            return true;
        }
        const std::uint64_t last = last_.load(std::memory_order_relaxed);
        return ((std::uint64_t{size} << 32) | top) <= last;
    }

    [[nodiscard]] bool full() const noexcept { return kept_.full(); }

    // The size of the last subset kept, once full.
    [[nodiscard]] std::size_t last_size() const noexcept
    {
        return static_cast<std::size_t>(last_.load(std::memory_order_relaxed) >> 32);
    }
    [[nodiscard]] index last_top() const noexcept
    {
        return static_cast<index>(last_.load(std::memory_order_relaxed) & 0xFFFF'FFFFU);
    }

    // False when s comes after every subset kept, which are then all there
    // is room for.
    bool add(std::vector<index> s)
    {
        return kept_.add(std::move(s), [this](const std::vector<index> &last) {
            last_.store((std::uint64_t{last.size()} << 32) | last.back(), std::memory_order_relaxed);
        });
    }

    [[nodiscard]] std::vector<std::vector<index>> take() { return kept_.take(); }

  private:
    kept_first<std::vector<index>> kept_;
    std::atomic<std::uint64_t> last_{0};
};

// One low part: its sum and its colex rank.
struct part {
    std::int64_t sum;
    std::uint64_t rank;
};
static_assert(sizeof(part) == 16);

std::uint64_t spread(std::int64_t sum) noexcept
{
    return static_cast<std::uint64_t>(sum) * 0x9E37'79B9'7F4A'7C15ULL;
}

// A hash of the sum whose every bit depends on every bit of the sum (sums
// that share their low bits, as multiples of a power of two do, still spread
// over the filter's bits), and unrelated to spread's top bits (the bucket).
std::uint64_t mixed(std::int64_t sum) noexcept
{
    auto z = static_cast<std::uint64_t>(sum);
    z = (z ^ (z >> 30U)) * 0xBF58'476D'1CE4'E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D0'49BB'1331'11EBULL;
    return z ^ (z >> 31U);
}

// Every a-subset of the n values (a >= 1) by sum: ordered by (bucket, sum,
// rank) with a directory from bucket to first entry, and a bitmap that rules
// most sums out before the directory is read: one bit a sum where the sums
// span little (no sum outside the span, no false hit within it) and the
// bitmap fits the bytes planned, else a filter of about sixteen bits an
// entry that sets four bits of one word a sum, chosen by a hash of it: a sum
// that is not there reads one word (one line of memory) and passes only when
// all four are set, a few times in a thousand, and each that passes costs
// two misses more (directory, entries).
class part_table {
  public:
    // planned: the bytes that the plan gives it (table_bytes of its size),
    // at least bytes_for(count, n, threads, hashed_filter_bytes(count)).
    part_table(std::span<const std::int64_t> v, std::size_t a, const binomials &c, int threads, std::size_t planned,
               run_control &control, std::size_t &bytes)
        : a_(a), count_(c(v.size(), a)), bucket_bits_(bits_for(count_, 1))
    {
        const std::uint64_t buckets = std::uint64_t{1} << bucket_bits_;
        entries_ = allocate<part>(count_, bytes, access::at_random, "the table of low parts");
        directory_ = allocate<std::uint64_t>(buckets + 1, bytes, access::at_random, "the table of low parts");
        const int workers = workers_for(count_, threads);
        choose_filter(v, workers, planned);
        const std::uint64_t filter_words = direct_ ? filter_mask_ / 64 + 1 : filter_mask_ + 1;
        filter_ = allocate<std::uint64_t>(filter_words, bytes, access::at_random, "the table of low parts");
        std::fill(filter_.get(), filter_.get() + filter_words, 0);
        const std::vector<std::uint64_t> partition_start = scatter(v, c, workers, control, bytes);
        if (control.stop().stop_requested()) {
            return;
        }
        order_partitions(partition_start, workers, control);
        directory_[buckets] = count_;
    }

  private:
    // The bitmap of the sums: one bit a sum when the span of the sums, taken
    // exactly from the a smallest and the a largest values, is small and its
    // bitmap fits the bytes planned; else bits for a hash of the sum. Sums
    // are kept modulo 2^64, and s - least modulo 2^64 still places every sum
    // of a span below 2^64 at its own bit, even where least itself lies
    // beyond 64 bits.
    void choose_filter(std::span<const std::int64_t> v, int workers, std::size_t planned)
    {
        std::vector<std::int64_t> sorted(v.begin(), v.end());
        std::sort(sorted.begin(), sorted.end());
        wide_int least = 0;
        const wide_int span = sum_span(sorted, a_, least);
        least_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(least));
        direct_ = spans_little(span, count_) &&
                  bytes_for(count_, v.size(), workers,
                            (static_cast<std::uint64_t>(span) / 64 + 1) * sizeof(std::uint64_t)) <= planned;
        // Direct: the span, the last bit. Hashed: the last word.
        filter_mask_ = direct_ ? static_cast<std::uint64_t>(span) : hashed_filter_words(count_) - 1;
    }

    // Thread t's run of the ranks of the a-subsets in colex order, each
    // visited with its sum, until the run ends or a stop.
    template <typename Visit>
    void walk(std::span<const std::int64_t> v, const binomials &c, int workers, int t, const std::stop_token &stop,
              Visit &&visit) const
    {
        const mask_range all{1, count_};
        const mask_range mine = split_range(all, static_cast<std::uint64_t>(workers), static_cast<std::uint64_t>(t));
        if (mine.empty()) {
            return;
        }
        std::vector<index> idx;
        unrank(mine.first - 1, a_, v.size(), c, idx);
        std::int64_t s = 0;
        for (const index i : idx) {
            s = step(s, v[i], 0);
        }
        stop_check check(stop);
        for (std::uint64_t rank = mine.first - 1;; ++rank) {
            visit(s, rank);
            if (rank + 1 == mine.last || check.after(1)) {
                return;
            }
            // The next a-subset in colex order: raise the lowest index that
            // can rise, and reset those below it.
            std::size_t i = 0;
            while (i + 1 < a_ && idx[i] + 1 == idx[i + 1]) {
                ++i;
            }
            for (std::size_t j = 0; j < i; ++j) {
                s = step(s, v[j], v[idx[j]]);
                idx[j] = static_cast<index>(j);
            }
            s = step(s, v[idx[i] + 1], v[idx[i]]);
            ++idx[i];
        }
    }

    // Threads walk runs of ranks in colex order, first counting what goes
    // to each partition (a run of buckets), then placing it there, its bit
    // set in the bitmap: each partition then holds its parts in rank order,
    // run after run. The first entry of each partition, and one past the last.
    std::vector<std::uint64_t> scatter(std::span<const std::int64_t> v, const binomials &c, int workers,
                                       run_control &control, std::size_t &bytes)
    {
        const std::stop_token stop = control.stop();
        const std::uint64_t partitions = std::uint64_t{1} << partition_bits_for(count_);
        const int shift = local_bucket_bits();
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(workers) * partitions, 0);
        // What the build holds beside the tables, as bytes_for counts it.
        bytes += v.size() * sizeof(std::int64_t) + counts.size() * sizeof(std::uint64_t) +
                 static_cast<std::size_t>(workers) *
                     static_cast<std::size_t>(scratch_entries(count_) * sizeof(part) +
                                              ((std::uint64_t{1} << shift) + 1) * sizeof(std::uint64_t));
        on_threads(workers, control, [&](int t) {
            std::uint64_t *mine = &counts[static_cast<std::size_t>(t) * partitions];
            walk(v, c, workers, t, stop, [&](std::int64_t s, std::uint64_t) { ++mine[bucket(s) >> shift]; });
        });
        if (stop.stop_requested()) {
            return {};
        }
        std::vector<std::uint64_t> partition_start = scatter_offsets(counts, workers, partitions);
        on_threads(workers, control, [&](int t) {
            std::uint64_t *cursor = &counts[static_cast<std::size_t>(t) * partitions];
            walk(v, c, workers, t, stop, [&](std::int64_t s, std::uint64_t rank) {
                entries_[cursor[bucket(s) >> shift]++] = part{s, rank};
                const filter_word w = filter_word_of(s);
                std::atomic_ref<std::uint64_t>(filter_[w.at]).fetch_or(w.bits, std::memory_order_relaxed);
            });
        });
        return partition_start;
    }

    // Each partition by bucket (a stable counting sort through the scratch),
    // then each bucket by sum, ranks in order within a sum, with the
    // directory of its buckets. A partition larger than the scratch (sums
    // that crowd into few buckets) is sorted in place. Every pass gives way
    // to a stop.
    void order_partitions(const std::vector<std::uint64_t> &partition_start, int workers, run_control &control)
    {
        const std::uint64_t partitions = std::uint64_t{1} << partition_bits_for(count_);
        const int shift = local_bucket_bits();
        const std::uint64_t local_buckets = std::uint64_t{1} << shift;
        const std::uint64_t room = scratch_entries(count_);
        std::atomic<std::uint64_t> next_partition{0};
        on_threads(workers, control, [&](int) {
            std::vector<part> scratch(static_cast<std::size_t>(room));
            std::vector<std::uint64_t> at(local_buckets + 1);
            stop_check check(control.stop());
            for (;;) {
                const std::uint64_t q = next_partition.fetch_add(1);
                if (q >= partitions || check.now()) {
                    return;
                }
                part *first = entries_.get() + partition_start[q];
                part *last = entries_.get() + partition_start[q + 1];
                const std::uint64_t b0 = q << shift;
                std::fill(at.begin(), at.end(), 0);
                for (const part *e = first; e != last; ++e) {
                    ++at[bucket(e->sum) - b0 + 1];
                    if (check.after(1)) {
                        return;
                    }
                }
                for (std::uint64_t b = 0; b < local_buckets; ++b) {
                    at[b + 1] += at[b];
                    directory_[b0 + b] = partition_start[q] + at[b];
                }
                if (static_cast<std::uint64_t>(last - first) > room) {
                    const auto in_order = [this](const part &x, const part &y) {
                        const std::uint64_t bx = bucket(x.sum);
                        const std::uint64_t by = bucket(y.sum);
                        return bx != by ? bx < by : x.sum != y.sum ? x.sum < y.sum : x.rank < y.rank;
                    };
                    if (!sort_unless_stopped(first, last, in_order, check)) {
                        return;
                    }
                    continue;
                }
                for (const part *e = first; e != last; ++e) {
                    scratch[at[bucket(e->sum) - b0]++] = *e;
                }
                std::copy(scratch.begin(), scratch.begin() + (last - first), first);
                for (std::uint64_t b = 0; b < local_buckets; ++b) {
                    if (!sort_bucket(entries_.get() + directory_[b0 + b],
                                     b + 1 < local_buckets ? entries_.get() + directory_[b0 + b + 1] : last, check)) {
                        return;
                    }
                }
            }
        });
    }

    // log2 of the buckets of a partition.
    [[nodiscard]] int local_bucket_bits() const noexcept { return bucket_bits_ - partition_bits_for(count_); }

  public:
    // The span of the sums of a values out of these, in increasing order,
    // and the least of them.
    static wide_int sum_span(std::span<const std::int64_t> sorted, std::size_t a, wide_int &least) noexcept
    {
        least = 0;
        wide_int most = 0;
        for (std::size_t i = 0; i < a; ++i) {
            least += sorted[i];
            most += sorted[sorted.size() - 1 - i];
        }
        return most - least;
    }
    // Whether the sums of a table of count entries that span this little
    // take a bitmap of one bit a sum, where its bytes fit.
    static bool spans_little(wide_int span, std::uint64_t count) noexcept
    {
        return span < (wide_int{1} << 62) && span < wide_int{direct_span(count)};
    }

    // One bucket by sum, ranks in order within a sum: the few entries of
    // most buckets by insertion, a bucket of many (sums whose spreads
    // agree in their top bits) by a sort. False when stopped.
    static bool sort_bucket(part *lo, part *hi, stop_check &check)
    {
        if (hi - lo > 32) {
            return sort_unless_stopped(
                lo, hi, [](const part &x, const part &y) { return x.sum != y.sum ? x.sum < y.sum : x.rank < y.rank; },
                check);
        }
        for (part *e = lo + 1; e < hi; ++e) {
            const part moving = *e;
            part *hole = e;
            while (hole != lo && (hole - 1)->sum > moving.sum) {
                *hole = *(hole - 1);
                --hole;
            }
            *hole = moving;
        }
        return !check.after(static_cast<std::uint64_t>(hi - lo));
    }

    [[nodiscard]] bool may_hold(std::int64_t s) const noexcept
    {
        if (direct_ && static_cast<std::uint64_t>(s) - static_cast<std::uint64_t>(least_) > filter_mask_) {
            return false; // outside the span of the sums
        }
        const filter_word w = filter_word_of(s);
        return (filter_[w.at] & w.bits) == w.bits;
    }
    void prefetch(std::int64_t s) const noexcept
    {
        // Within the filter even for a direct bitmap's sum outside its span.
        __builtin_prefetch(filter_.get() + (filter_word_of(s).at & (direct_ ? filter_mask_ / 64 : filter_mask_)));
    }

    // The directory's line for sum s, and once that is in, its entries.
    void prefetch_bucket(std::int64_t s) const noexcept { __builtin_prefetch(directory_.get() + bucket(s)); }
    void prefetch_matches(std::int64_t s) const noexcept { __builtin_prefetch(entries_.get() + directory_[bucket(s)]); }

    // The parts of sum s, in rank order.
    [[nodiscard]] std::span<const part> matches(std::int64_t s) const noexcept
    {
        const std::uint64_t b = bucket(s);
        return equal_sums(entries_.get() + directory_[b], entries_.get() + directory_[b + 1], s);
    }

    [[nodiscard]] std::size_t size() const noexcept { return a_; }

    // The bitmap of the sums, when it has one bit a sum: sum s is bit s -
    // least(), for s up to least() + span().
    [[nodiscard]] bool direct() const noexcept { return direct_; }
    [[nodiscard]] std::int64_t least() const noexcept { return least_; }
    [[nodiscard]] std::uint64_t span() const noexcept { return filter_mask_; }
    [[nodiscard]] const std::uint64_t *bits() const noexcept { return filter_.get(); }

    // Bytes of a table of `count` parts of n values, built by `threads`
    // threads, with a filter of filter_bytes: its entries, directory and
    // filter, and what its build holds beside them (the values in order, the
    // workers' counts and scratch).
    static std::uint64_t bytes_for(std::uint64_t count, std::size_t n, int threads, std::uint64_t filter_bytes) noexcept
    {
        const std::uint64_t partitions = std::uint64_t{1} << partition_bits_for(count);
        const std::uint64_t local_buckets = (std::uint64_t{1} << bits_for(count, 1)) / partitions;
        const auto workers = static_cast<std::uint64_t>(workers_for(count, threads));
        return count * sizeof(part) + ((std::uint64_t{1} << bits_for(count, 1)) + 1) * sizeof(std::uint64_t) +
               filter_bytes + n * sizeof(std::int64_t) + workers * partitions * sizeof(std::uint64_t) +
               workers * (scratch_entries(count) * sizeof(part) + (local_buckets + 1) * sizeof(std::uint64_t));
    }
    // The hashed filter's bytes, and the direct bitmap's at most.
    static std::uint64_t hashed_filter_bytes(std::uint64_t count) noexcept
    {
        return hashed_filter_words(count) * sizeof(std::uint64_t);
    }
    static std::uint64_t direct_filter_bytes(std::uint64_t count) noexcept
    {
        return ((direct_span(count) - 1) / 64 + 1) * sizeof(std::uint64_t);
    }

  private:
    // The hashed filter: about sixteen bits an entry, a power of two of words,
    // at most 2^32 of them (the hash's top half picks the word).
    static std::uint64_t hashed_filter_words(std::uint64_t count) noexcept
    {
        return std::uint64_t{1} << (std::min(bits_for(count, filter_extra), 38) - 6);
    }

    // Sums that span less than this have a bitmap of one bit a sum: one
    // that stays in cache, or no more than two bytes an entry.
    static std::uint64_t direct_span(std::uint64_t count) noexcept
    {
        return std::max<std::uint64_t>(std::uint64_t{1} << 20, 16 * count);
    }
    static int partition_bits_for(std::uint64_t count) noexcept { return std::min(bits_for(count, 1), 10); }
    static int workers_for(std::uint64_t count, int threads) noexcept
    {
        return static_cast<int>(std::clamp<std::uint64_t>(count >> 14, 1, static_cast<std::uint64_t>(threads)));
    }
    // Scratch entries each worker keeps for ordering one partition: twice
    // the average partition.
    static std::uint64_t scratch_entries(std::uint64_t count) noexcept
    {
        const std::uint64_t average = count >> partition_bits_for(count);
        return std::min(count, std::max<std::uint64_t>(4096, 2 * average + 2));
    }

    // log2 of a power of two at least count * 2^(extra - 1), and at least 6.
    static int bits_for(std::uint64_t count, int extra) noexcept
    {
        const int bits = count <= 1 ? 0 : static_cast<int>(std::bit_width(count - 1));
        return std::clamp(bits + extra - 1, 6, 62);
    }
    [[nodiscard]] std::uint64_t bucket(std::int64_t s) const noexcept { return spread(s) >> (64 - bucket_bits_); }
    // The word of the filter that holds sum s, and its bits there: one bit
    // of the direct bitmap; filter_probes bits of a hashed word, the word
    // from the hash's top bits and each bit from six of its low ones.
    struct filter_word {
        std::uint64_t at;
        std::uint64_t bits;
    };
    [[nodiscard]] filter_word filter_word_of(std::int64_t s) const noexcept
    {
        if (direct_) {
            const std::uint64_t f = static_cast<std::uint64_t>(s) - static_cast<std::uint64_t>(least_);
            return {f / 64, std::uint64_t{1} << (f % 64)};
        }
        const std::uint64_t h = mixed(s);
        std::uint64_t bits = 0;
        for (int i = 0; i < filter_probes; ++i) {
            bits |= std::uint64_t{1} << ((h >> (6 * i)) & 63U);
        }
        return {(h >> 32U) & filter_mask_, bits};
    }

    std::size_t a_;
    std::uint64_t count_;
    int bucket_bits_;
    // Bits a sum sets in a hashed filter word, and the log2 of the filter's
    // bits over the entries' plus 1 (5: sixteen bits an entry).
    static constexpr int filter_probes = 4;
    static_assert(6 * filter_probes <= 32, "the bits and the word come from separate halves of the hash");
    static constexpr int filter_extra = 5;
    bool direct_ = false;
    std::uint64_t filter_mask_ = 63;
    std::int64_t least_ = 0;
    block<part> entries_;
    block<std::uint64_t> directory_;
    block<std::uint64_t> filter_;
};

// The search of one size: high parts by their highest index, handed out in
// increasing order to every thread.
class size_search {
  public:
    // counting: count every subset of this size that adds up, which takes
    // the whole size even once the first ones are found.
    size_search(const problem &p, std::size_t k, bool counting, const binomials &c, const part_table *table,
                first_subsets &found, run_control &control)
        : p_(p), n_(p.values.size()), k_(k), a_(k / 2), b_(k - k / 2), counting_(counting), c_(c), table_(table),
          found_(found), control_(control), stop_(control.stop())
    {
    }

    // Searches the subsets whose highest index is `from` or more; the
    // highest index below which every subset is settled, and the count.
    struct end {
        std::size_t settled_below = 0;
        bool stopped = false;
        std::uint64_t count = 0;
        double lookups = 0;
    };
    end run(std::size_t from, int threads, const std::function<void(std::size_t)> &covered)
    {
        next_top_.store(std::max(from, k_ - 1));
        std::vector<std::size_t> unfinished(static_cast<std::size_t>(threads), n_);
        on_threads(threads, control_,
                   [this, &unfinished, &covered](int t) { work(unfinished[static_cast<std::size_t>(t)], covered); });
        end e;
        e.settled_below = std::min(n_, next_top_.load());
        for (const std::size_t u : unfinished) {
            if (u < n_) {
                e.stopped = true;
                e.settled_below = std::min(e.settled_below, u);
            }
        }
        e.count = hits_.load();
        e.lookups = static_cast<double>(lookups_.load());
        return e;
    }

  private:
    // Whether no subset of this size with highest index `top` can enter.
    [[nodiscard]] bool above_answer(std::size_t top) const noexcept
    {
        return !counting_ && !found_.admits(k_, static_cast<index>(top));
    }

    // What one thread has done: its lookups, and the subsets it counted.
    struct tally {
        std::uint64_t looked = 0;
        std::uint64_t hits = 0;
    };

    // The lookups and the subsets counted are kept by each thread and added
    // once at its end: a counter shared by every thread's inner loop costs
    // more than the loop.
    void work(std::size_t &unfinished, const std::function<void(std::size_t)> &covered)
    {
        stop_check check(stop_);
        tally done;
        for (;;) {
            const std::size_t top = next_top_.fetch_add(1);
            if (top >= n_ || above_answer(top)) {
                break;
            }
            if (check.now() || !search_top(top, check, done)) {
                unfinished = top;
                break;
            }
            covered(top);
        }
        lookups_.fetch_add(done.looked, std::memory_order_relaxed);
        hits_.fetch_add(done.hits, std::memory_order_relaxed);
    }

    // Every high part whose highest index is `top`; false when stopped.
    // Lookups and the matches they confirm are work for `check`: a high part
    // may meet a whole table of equal sums.
    bool search_top(std::size_t top, stop_check &check, tally &done)
    {
        std::vector<index> upper(b_ - 1); // indices 1 .. b-1 of the high part, below top
        const std::int64_t with_top = step(p_.target, 0, p_.values[top]);
        if (b_ == 1) {
            return look_up(with_top, top, upper, static_cast<index>(top), check, done);
        }
        // The high part's indices above its lowest, upper[0] < upper[1] < ...,
        // in colex order over [a + 1, top); its lowest then runs over [a, upper[0]).
        const std::size_t r = b_ - 2;
        for (std::size_t i = 0; i < r; ++i) {
            upper[i + 1] = static_cast<index>(a_ + 1 + i);
        }
        std::int64_t rest = with_top;
        for (std::size_t i = 0; i < r; ++i) {
            rest = step(rest, 0, p_.values[upper[i + 1]]);
        }
        for (;;) {
            const std::size_t below = r == 0 ? top : upper[1];
            if (below > a_ && !run_lowest(rest, top, upper, below, check, done)) {
                return false;
            }
            // The next (b-2)-subset of [a + 1, top) in colex order.
            std::size_t i = 0;
            while (i + 1 < r && upper[i + 1] + 1 == upper[i + 2]) {
                ++i;
            }
            if (r == 0 || upper[i + 1] + 1 >= top) {
                return true;
            }
            for (std::size_t j = 0; j < i; ++j) {
                rest = step(rest, p_.values[upper[j + 1]], p_.values[a_ + 1 + j]);
                upper[j + 1] = static_cast<index>(a_ + 1 + j);
            }
            rest = step(rest, p_.values[upper[i + 1]], p_.values[upper[i + 1] + 1]);
            ++upper[i + 1];
        }
    }

    // The lowest index of the high part over [a, below), with the rest of it
    // fixed: needs whose filter words are fetched ahead of their tests. False
    // when stopped.
    bool run_lowest(std::int64_t rest, std::size_t top, std::vector<index> &upper, std::size_t below, stop_check &check,
                    tally &done)
    {
        if (check.after(below - a_)) {
            return false;
        }
        if (table_ != nullptr && table_->direct()) {
            // A bitmap of the span of the sums stays in cache: one test a
            // need, nothing to fetch ahead.
            const std::uint64_t base = static_cast<std::uint64_t>(rest) - static_cast<std::uint64_t>(table_->least());
            const std::uint64_t span = table_->span();
            const std::uint64_t *bits = table_->bits();
            const std::int64_t *v = p_.values.data();
            for (std::size_t m0 = a_; m0 < below; ++m0) {
                const std::uint64_t u = base - static_cast<std::uint64_t>(v[m0]);
                if (u <= span && ((bits[u / 64] >> (u % 64)) & 1U) != 0) {
                    upper[0] = static_cast<index>(m0);
                    if (!look_up(step(rest, 0, v[m0]), m0, upper, static_cast<index>(top), check, done)) {
                        return false;
                    }
                }
            }
            done.looked += below - a_;
            return true;
        }
        // Each need's filter word is fetched `ahead` needs before it is
        // tested, so that the fetches overlap the tests instead of waiting
        // for a whole batch to arrive. A need that passes is looked up only
        // once `held` have (or at the run's end), its directory line fetched
        // when it passes and its entries once they are all known: the two
        // misses of each overlap those of the others and the filter's tests.
        // Any order of the lookups of one run finds the same subsets.
        constexpr std::size_t ahead = 32;
        constexpr std::size_t held = 8;
        const std::int64_t *v = p_.values.data();
        std::size_t passed[held];
        std::size_t passing = 0;
        const auto settle = [&] {
            for (std::size_t i = 0; i < passing; ++i) {
                table_->prefetch_matches(step(rest, 0, v[passed[i]]));
            }
            for (std::size_t i = 0; i < passing; ++i) {
                upper[0] = static_cast<index>(passed[i]);
                if (!look_up(step(rest, 0, v[passed[i]]), passed[i], upper, static_cast<index>(top), check, done)) {
                    return false;
                }
            }
            passing = 0;
            return true;
        };
        for (std::size_t m = a_; m < below && m < a_ + ahead; ++m) {
            if (table_ != nullptr) {
                table_->prefetch(step(rest, 0, v[m]));
            }
        }
        for (std::size_t m0 = a_; m0 < below; ++m0) {
            if (table_ != nullptr && m0 + ahead < below) {
                table_->prefetch(step(rest, 0, v[m0 + ahead]));
            }
            const std::int64_t need = step(rest, 0, v[m0]);
            if (table_ == nullptr) {
                upper[0] = static_cast<index>(m0);
                if (need == 0 && !look_up(need, m0, upper, static_cast<index>(top), check, done)) {
                    done.looked += m0 - a_;
                    return false;
                }
            } else if (table_->may_hold(need)) {
                table_->prefetch_bucket(need);
                passed[passing++] = m0;
                if (passing == held && !settle()) {
                    done.looked += m0 - a_;
                    return false;
                }
            }
        }
        if (!settle()) {
            done.looked += below - a_;
            return false;
        }
        done.looked += below - a_;
        return true;
    }

    // The low parts of sum `need` wholly below index `lowest`, each with the
    // high part (upper, with `top` last when b > 1) as one subset. Sums match
    // modulo 2^64: where they may wrap, each subset is confirmed exactly.
    // Each match is a unit of work for `check`. False when stopped.
    bool look_up(std::int64_t need, std::size_t lowest, const std::vector<index> &upper, index top_index,
                 stop_check &check, tally &done)
    {
        if (table_ == nullptr) {
            // a = 0: the high part alone, when it adds up.
            if (need == 0) {
                std::vector<index> s = whole({}, upper, top_index);
                if (confirmed(p_, s)) {
                    ++done.hits;
                    static_cast<void>(found_.add(std::move(s)));
                }
            }
            return true;
        }
        const std::span<const part> m = table_->matches(need);
        const std::uint64_t below = c_(lowest, a_);
        if (counting_) {
            const auto end =
                std::lower_bound(m.begin(), m.end(), below, [](const part &x, std::uint64_t r) { return x.rank < r; });
            std::uint64_t n = static_cast<std::uint64_t>(end - m.begin());
            if (p_.wide && !confirmed_among({m.begin(), end}, upper, top_index, check, n)) {
                return false;
            }
            done.hits += n;
        }
        // In rank order, so in the order of the subsets they make with this
        // high part: once one cannot enter, neither can the rest. One that
        // only matched modulo 2^64 says nothing of those after it.
        for (const part &e : m) {
            if (e.rank >= below || !found_.admits(k_, top_index)) {
                break;
            }
            if (check.after(1)) {
                return false;
            }
            std::vector<index> low;
            unrank(e.rank, a_, n_, c_, low);
            std::vector<index> s = whole(std::move(low), upper, top_index);
            if (!confirmed(p_, s)) {
                continue;
            }
            if (!found_.add(std::move(s))) {
                break;
            }
        }
        return true;
    }

    // How many of these low parts make, with the high part, a subset whose
    // exact sum is the target, into n. False when stopped.
    [[nodiscard]] bool confirmed_among(std::span<const part> parts, const std::vector<index> &upper, index top,
                                       stop_check &check, std::uint64_t &n) const
    {
        n = 0;
        for (const part &e : parts) {
            if (check.after(1)) {
                return false;
            }
            std::vector<index> low;
            unrank(e.rank, a_, n_, c_, low);
            n += confirmed(p_, whole(std::move(low), upper, top)) ? 1 : 0;
        }
        return true;
    }

    // The subset of a low part and a high part, ascending.
    [[nodiscard]] std::vector<index> whole(std::vector<index> low, const std::vector<index> &upper, index top) const
    {
        if (b_ > 1) {
            low.insert(low.end(), upper.begin(), upper.end());
        }
        low.push_back(top);
        return low;
    }

    const problem &p_;
    std::size_t n_;
    std::size_t k_;
    std::size_t a_;
    std::size_t b_;
    bool counting_;
    const binomials &c_;
    const part_table *table_;
    first_subsets &found_;
    run_control &control_;
    std::stop_token stop_;
    std::atomic<std::size_t> next_top_{0};
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> lookups_{0};
};

} // namespace

std::vector<plan::size_cost> ksum_costs(std::span<const std::int64_t> values, std::size_t from, std::size_t to,
                                        int threads, std::size_t budget, const ksum_speeds &speeds)
{
    std::vector<plan::size_cost> costs;
    const std::size_t n = values.size();
    std::vector<std::int64_t> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const double speed = threads <= 1 ? 1 : 1 + 0.6 * static_cast<double>(threads - 1);
    for (std::size_t k = std::max<std::size_t>(from, 1); k <= std::min(n, to); ++k) {
        const std::size_t a = k / 2;
        const std::size_t b = k - a;
        plan::size_cost cost;
        cost.size = k;
        // C(n, a) and C(n - a, b) as doubles: estimates, not counts.
        const auto choose = [](double m, std::size_t r) {
            double x = 1;
            for (std::size_t i = 0; i < r; ++i) {
                x = x * (m - static_cast<double>(i)) / static_cast<double>(i + 1);
            }
            return std::max(x, 0.0);
        };
        cost.table_entries = a == 0 ? 0 : choose(static_cast<double>(n), a);
        cost.lookups = choose(static_cast<double>(n - a), b);
        if (cost.table_entries * sizeof(part) > static_cast<double>(budget) || cost.table_entries > 1e18) {
            break;
        }
        // Exactly what the search holds: the binomials of its size, and the
        // table with the build's scratch, its bitmap one bit a sum where
        // that fits the budget (the table then takes it where the sums
        // span little), else its hashed filter.
        const std::uint64_t entries = a == 0 ? 0 : exact_choose(n, a);
        cost.table_entries = static_cast<double>(entries);
        const std::uint64_t own = binomials::bytes_for(n, a);
        std::uint64_t bytes = own;
        bool hashed_lookups = false;
        if (a > 0) {
            const std::uint64_t hashed =
                part_table::bytes_for(entries, n, threads, part_table::hashed_filter_bytes(entries));
            const std::uint64_t direct =
                part_table::bytes_for(entries, n, threads, part_table::direct_filter_bytes(entries));
            const bool room_for_direct = own + std::max(hashed, direct) <= budget;
            bytes += room_for_direct ? std::max(hashed, direct) : hashed;
            wide_int least = 0;
            hashed_lookups =
                !room_for_direct || !part_table::spans_little(part_table::sum_span(sorted, a, least), entries);
        }
        if (bytes > budget) {
            break;
        }
        cost.table_bytes = static_cast<std::size_t>(bytes);
        // A lookup in a bitmap of the span of the sums stays in cache; one
        // in the hashed filter mixes its sum and reads a word that is seldom
        // in the first caches, and now and then passes a sum that is not
        // there, to two misses more.
        const double per_lookup = hashed_lookups ? speeds.hashed_lookup : speeds.direct_lookup;
        cost.estimated_seconds = (cost.table_entries * speeds.entry + cost.lookups * per_lookup) / speed;
        costs.push_back(cost);
    }
    return costs;
}

// Measured on the development machine (release build, one thread), in
// seconds: one low part of a search by size and one lookup of it.
constexpr double seconds_per_part = 80e-9;
constexpr double seconds_per_part_lookup = 1.5e-9;

engine_outcome run_ksum(const problem &p, const plan &pl, const size_point &from, double time_left,
                        run_control &control)
{
    engine_outcome out;
    const std::size_t n = p.values.size();
    std::optional<binomials> c;
    first_subsets found(p.limit);
    const auto start = std::chrono::steady_clock::now();
    double total = 0;
    for (const plan::size_cost &cost : pl.sizes) {
        total += cost.estimated_seconds;
    }
    double done_before = 0;
    out.proven_size = from;
    bool counting = p.count; // until the first size with an answer
    std::optional<part_table> table;
    progress_gate &progress = control.progress();
    for (const plan::size_cost &cost : pl.sizes) {
        const std::size_t k = cost.size;
        if (k < from.size) {
            continue;
        }
        // A size's share of the run: its table (two walks and the ordering,
        // a unit each an entry), then its lookups, each by its estimate.
        const double share = total > 0 ? cost.estimated_seconds / total : 0;
        const double table_seconds = cost.table_entries * seconds_per_part;
        const double table_part =
            table_seconds > 0 ? table_seconds / (table_seconds + cost.lookups * seconds_per_part_lookup) : 0;
        const double searched_from = (done_before + share * table_part) * 0.999;
        const std::size_t first_top = k == from.size ? from.top : 0;
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (time_left > 0 && k > from.size && cost.estimated_seconds > time_left - spent) {
            break; // the next size would not end in time
        }
        // Sizes 2a and 2a + 1 share the table of a-subsets, and its binomials.
        if (!c || c->rows() != k / 2) {
            table.reset();
            c.reset();
            c.emplace(n, k / 2);
            std::size_t bytes = binomials::bytes_for(n, k / 2);
            if (k / 2 > 0) {
                progress.phase(done_before * 0.999, searched_from, 3 * cost.table_entries);
                table.emplace(p.values, k / 2, *c, pl.threads, cost.table_bytes - bytes, control, bytes);
            }
            out.table_bytes = std::max(out.table_bytes, bytes);
        }
        if (control.stop().stop_requested()) {
            out.proven_size = size_point{k, first_top};
            break;
        }
        size_search search(p, k, counting, *c, k / 2 > 0 ? &*table : nullptr, found, control);
        std::atomic<std::size_t> tops{0};
        const std::size_t span = n > first_top ? n - first_top : 1;
        // The work of a top index grows with it: count the covered share
        // as the square of the covered tops.
        progress.phase(searched_from, (done_before + share) * 0.999, [&tops, span] {
            const double within = static_cast<double>(tops.load(std::memory_order_relaxed)) / static_cast<double>(span);
            return within * within;
        });
        const std::function<void(std::size_t)> covered = [&](std::size_t) {
            tops.fetch_add(1, std::memory_order_relaxed);
            progress.pulse(0);
        };
        const size_search::end e = search.run(first_top, pl.threads, covered);
        progress.hold();
        out.work += cost.table_entries + e.lookups;
        done_before += share;
        if (e.stopped) {
            // A count of this size needs all of it: it starts over there.
            out.proven_size = size_point{k, counting ? 0 : e.settled_below};
            break;
        }
        out.proven_size = size_point{k + 1, 0};
        if (counting && e.count > 0) {
            out.count = e.count;
            counting = false;
        }
        // Done once the list is full (what follows comes after it), or at
        // the last size.
        if (found.full() || k == n || k == p.max_size) {
            out.complete = true;
            break;
        }
    }
    if (pl.sizes.empty() || from.size > pl.sizes.back().size) {
        // Resumed past every size asked about: nothing is left to search.
        const std::size_t last = std::min(n, p.max_size == 0 ? n : p.max_size);
        out.complete = from.size > last;
    }
    for (const std::vector<index> &s : found.take()) {
        out.index_sets.emplace_back(s.begin(), s.end());
    }
    return out;
}

// Measured on the development machine (release build, one thread), in
// seconds: one low part of a search by size, one lookup of it in a bitmap of
// the span of the sums, and one in the hashed filter.
constexpr ksum_speeds part_speeds{.entry = 80e-9, .direct_lookup = 1.5e-9, .hashed_lookup = 4.2e-9};

namespace {

class ksum_engine final : public engine_room {
  public:
    [[nodiscard]] engine id() const noexcept override { return engine::ksum; }
    [[nodiscard]] support supports() const noexcept override
    {
        return {.fewest_values = 0,
                .most_values = std::numeric_limits<std::size_t>::max(),
                .smallest_order = false,
                .fewest_order = true,
                .count_fewest = true,
                .shards = false,
                .resume = cursor::size,
                .caller_ranges = false,
                .by_size = true};
    }
    [[nodiscard]] candidate estimate(const request_facts &r) const override
    {
        // Every size it would try within the budget, cheapest first.
        const options &opts = r.opts;
        const std::size_t from = opts.resume_at ? opts.resume_at->size : 1;
        const std::size_t to = opts.max_size == 0 ? r.values.size() : opts.max_size;
        candidate c;
        plan &by_size = c.p;
        by_size.sizes = ksum_costs(r.values, from, to, r.threads, r.budget, part_speeds);
        by_size.method = engine::ksum;
        by_size.range = r.range;
        for (const plan::size_cost &s : by_size.sizes) {
            by_size.table_bytes = std::max(by_size.table_bytes, s.table_bytes);
            by_size.work += s.table_entries + s.lookups;
            by_size.estimated_seconds += s.estimated_seconds;
        }
        by_size.threads = !r.adapt() ? r.threads
                                     : static_cast<int>(std::clamp(by_size.work / sums_per_started_thread, 1.0,
                                                                   static_cast<double>(r.threads)));
        c.fits = !by_size.sizes.empty();
        return c;
    }
    [[nodiscard]] engine_outcome run(const problem &p, const plan &pl, const start_point &from,
                                     run_control &control) const override
    {
        return run_ksum(p, pl, from.size, from.time_left, control);
    }
};

} // namespace

const engine_room &ksum_room() noexcept
{
    static const ksum_engine room;
    return room;
}

} // namespace zeroset::detail
