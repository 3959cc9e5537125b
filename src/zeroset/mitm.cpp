// Meet in the middle. A mask is (high << L) | low: the low L values are
// tabled once, every sum with its low mask, and the high masks are taken in
// increasing order, each looking up the low masks that complete it to the
// target. Taken in that order, the first hit is the smallest mask.
#include "engines.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zeroset::detail {

namespace {

// One low mask and its sum. The bucket rides along in what would be padding,
// so that the table sorts without recomputing it.
struct entry {
    std::int64_t sum;
    std::uint32_t mask;
    std::uint32_t bucket;
};
static_assert(sizeof(entry) == 16);

// Partitions split the table build into pieces that threads sort on their own.
constexpr int max_partition_bits = 10;

// The table's order: by bucket, then sum, then the low masks in the ranking,
// so that the matches of one high mask come in the order of their masks.
struct table_order {
    order ranking;

    bool operator()(const entry &x, const entry &y) const noexcept
    {
        if (x.bucket != y.bucket) {
            return x.bucket < y.bucket;
        }
        return x.sum != y.sum ? x.sum < y.sum : before(ranking, x.mask, y.mask);
    }
};

std::uint32_t bucket_of(std::int64_t sum, int bucket_bits) noexcept
{
    if (bucket_bits == 0) {
        return 0;
    }
    // Fibonacci hashing: sums of small values are nearly consecutive and must
    // still spread over every bucket.
    const std::uint64_t h = static_cast<std::uint64_t>(sum) * 0x9E37'79B9'7F4A'7C15ULL;
    return static_cast<std::uint32_t>(h >> (64 - bucket_bits));
}

int bucket_bits_for(int low_bits) noexcept
{
    return std::max(0, low_bits - 1); // about two entries a bucket
}

// At most a thousand partitions, so that the scatter into them writes to
// few enough places at once to stay in cache; and about a thousand entries
// in each, or handing them out costs more than ordering them.
int partition_bits_for(int low_bits) noexcept
{
    return std::min({bucket_bits_for(low_bits), max_partition_bits, std::max(0, low_bits - 10)});
}

// Scratch entries each thread keeps for ordering one partition: twice the
// average partition, so that only a lopsided one (many equal sums) is sorted
// in place.
std::uint64_t scratch_entries(int low_bits) noexcept
{
    const std::uint64_t enough =
        std::max<std::uint64_t>(4096, (last_mask(low_bits) >> partition_bits_for(low_bits)) * 2);
    return std::min(enough, last_mask(low_bits));
}

// Ordering that gives way to a stop request: a lopsided partition (most sums
// equal) holds most of the table, and sorting it is the longest step of the
// build. False when stopped; the range is then in no particular order.
struct sort_stopped {};

bool sort_unless_stopped(entry *first, entry *last, table_order less, const std::stop_token &stop)
{
    std::uint32_t compared = 0;
    try {
        std::sort(first, last, [&](const entry &x, const entry &y) {
            if ((++compared & 0x3FFFU) == 0 && stop.stop_requested()) {
                throw sort_stopped{};
            }
            return less(x, y);
        });
    } catch (const sort_stopped &) {
        return false;
    }
    return true;
}

// Every nonempty low mask with its sum, ordered by (bucket, sum, mask), and a
// directory from bucket to its first entry. The empty low mask (sum 0) is not
// tabled; the search treats it on its own.
class low_table {
  public:
    low_table(std::span<const std::int64_t> low, order ranking, int threads, run_control &control, double &work)
        : bits_(static_cast<int>(low.size())), bucket_bits_(bucket_bits_for(bits_))
    {
        const std::stop_token stop = control.stop();
        const table_order less{ranking};
        const std::uint64_t count = last_mask(bits_);
        const std::uint64_t buckets = std::uint64_t{1} << bucket_bits_;
        const int partition_bits = partition_bits_for(bits_);
        const std::uint64_t partitions = std::uint64_t{1} << partition_bits;
        entries_ = allocate<entry>(count, bytes_, access::at_random, "the meet-in-the-middle table");
        directory_ = allocate<std::uint32_t>(buckets + 1, bytes_, access::at_random, "the meet-in-the-middle table");
        const int workers =
            static_cast<int>(std::clamp<std::uint64_t>(count >> 14, 1, static_cast<std::uint64_t>(threads)));
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(workers) * partitions, 0);
        const std::vector<std::int64_t> prefix = prefix_sums(low);
        const mask_range all{1, count};
        const int shift = bucket_bits_ - partition_bits;

        // Each worker walks its own run of masks twice: first counting what
        // goes to each partition, then placing it there.
        auto walk = [&](int t, auto &&visit) {
            const mask_range mine =
                split_range(all, static_cast<std::uint64_t>(workers), static_cast<std::uint64_t>(t));
            if (mine.empty()) {
                return;
            }
            std::int64_t s = sum_of(low, mine.first);
            for (std::uint64_t k = mine.first;; ++k) {
                visit(k, s);
                if (k == mine.last || ((k & 0xFFFFU) == 0 && stop.stop_requested())) {
                    break; // a stopped build is thrown away
                }
                const auto b = static_cast<std::size_t>(std::countr_one(k));
                s = step(s, low[b], prefix[b]);
            }
        };
        on_threads(workers, control, [&](int t) {
            std::uint64_t *mine = &counts[static_cast<std::size_t>(t) * partitions];
            walk(t, [&](std::uint64_t, std::int64_t s) { ++mine[bucket_of(s, bucket_bits_) >> shift]; });
        });
        if (stop.stop_requested()) {
            return;
        }
        const std::vector<std::uint64_t> partition_start = scatter_offsets(counts, workers, partitions);
        on_threads(workers, control, [&](int t) {
            std::uint64_t *cursor = &counts[static_cast<std::size_t>(t) * partitions];
            walk(t, [&](std::uint64_t k, std::int64_t s) {
                const std::uint32_t b = bucket_of(s, bucket_bits_);
                entries_[cursor[b >> shift]++] = entry{s, static_cast<std::uint32_t>(k), b};
            });
        });
        if (stop.stop_requested()) {
            return;
        }
        // Each partition is ordered on its own and fills its part of the
        // directory. Its entries arrive in mask order, so a stable counting
        // sort by bucket, then a stable sort by sum inside each (small)
        // bucket, leaves equal sums in mask order. A partition too large for
        // the scratch space (many equal sums) is sorted in place instead.
        const std::uint64_t local_buckets = std::uint64_t{1} << shift;
        std::atomic<std::uint64_t> next_partition{0};
        on_threads(workers, control, [&](int) {
            std::vector<entry> scratch;
            scratch.reserve(static_cast<std::size_t>(scratch_entries(bits_)));
            std::vector<std::uint64_t> at(local_buckets + 1);
            for (;;) {
                const std::uint64_t q = next_partition.fetch_add(1);
                if (q >= partitions || stop.stop_requested()) {
                    return;
                }
                entry *first = entries_.get() + partition_start[q];
                entry *last = entries_.get() + partition_start[q + 1];
                const auto size = static_cast<std::uint64_t>(last - first);
                const std::uint64_t b0 = q << shift;
                if (size > scratch.capacity()) {
                    if (!sort_unless_stopped(first, last, less, stop)) {
                        return;
                    }
                    entry *e = first;
                    for (std::uint64_t b = 0; b < local_buckets; ++b) {
                        while (e != last && e->bucket < b0 + b) {
                            ++e;
                        }
                        directory_[b0 + b] = static_cast<std::uint32_t>(e - entries_.get());
                    }
                    continue;
                }
                std::fill(at.begin(), at.end(), 0);
                for (const entry *e = first; e != last; ++e) {
                    ++at[e->bucket - b0 + 1];
                }
                for (std::uint64_t b = 0; b < local_buckets; ++b) {
                    at[b + 1] += at[b];
                    directory_[b0 + b] = static_cast<std::uint32_t>(partition_start[q] + at[b]);
                }
                scratch.resize(static_cast<std::size_t>(size));
                for (const entry *e = first; e != last; ++e) {
                    scratch[at[e->bucket - b0]++] = *e;
                }
                std::copy(scratch.begin(), scratch.end(), first);
                for (std::uint64_t b = 0; b < local_buckets; ++b) {
                    entry *lo = entries_.get() + directory_[b0 + b];
                    entry *hi = b + 1 < local_buckets ? entries_.get() + directory_[b0 + b + 1] : last;
                    if (hi - lo > 32) {
                        if (!sort_unless_stopped(lo, hi, less, stop)) {
                            return;
                        }
                        continue;
                    }
                    // Insertion sort, stable, so masks in mask order stay so:
                    // by sum, and in the fewest order by size as well.
                    for (entry *e = lo + 1; e < hi; ++e) {
                        const entry moving = *e;
                        entry *hole = e;
                        while (hole != lo && less(moving, *(hole - 1))) {
                            *hole = *(hole - 1);
                            --hole;
                        }
                        *hole = moving;
                    }
                }
            }
        });
        if (stop.stop_requested()) {
            return;
        }
        directory_[buckets] = static_cast<std::uint32_t>(count);
        work += static_cast<double>(count) * 2;
    }

    // Lookups come in two steps so that a batch of them can have its memory
    // fetched ahead: the bucket of a sum, then the entries of the bucket.
    [[nodiscard]] std::uint32_t bucket(std::int64_t s) const noexcept { return bucket_of(s, bucket_bits_); }

    void prefetch_directory(std::uint32_t b) const noexcept { __builtin_prefetch(directory_.get() + b); }

    [[nodiscard]] std::span<const entry> bucket_entries(std::uint32_t b) const noexcept
    {
        const entry *first = entries_.get() + directory_[b];
        const entry *last = entries_.get() + directory_[b + 1];
        __builtin_prefetch(first);
        return {first, last};
    }

    // The entries of a bucket whose sum is s: low masks in increasing order.
    [[nodiscard]] static std::span<const entry> matches(std::span<const entry> in_bucket, std::int64_t s) noexcept
    {
        return equal_sums(in_bucket.data(), in_bucket.data() + in_bucket.size(), s);
    }

    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

  private:
    int bits_;
    int bucket_bits_;
    std::size_t bytes_ = 0;
    block<entry> entries_;
    block<std::uint32_t> directory_;
};

// A run of high masks of one range: what a thread takes at a time.
struct chunk {
    mask_range range;     // the range it belongs to, for the clip at its ends
    std::uint64_t h0 = 0; // its high masks, h0 .. h1
    std::uint64_t h1 = 0;
    std::uint64_t id = 0; // which range
};

// Hands out the chunks of a range in increasing order, so that every chunk
// below the answer is searched before the search may end; with a source,
// of its ranges one after another. Chunks are small enough that a stop
// request and a new bound are seen quickly, and many enough to keep every
// thread busy to the end.
class chunk_queue {
  public:
    chunk_queue(mask_range range, int n, int low_bits, int threads, const range_source &source, smallest_masks &found)
        : last_mask_(last_mask(n)), low_bits_(low_bits), threads_(threads), source_(source), found_(found)
    {
        if (!source_.next) {
            start(range);
        }
    }

    // The next chunk; nullopt when there is none below the bound.
    std::optional<chunk> take()
    {
        const std::lock_guard lock(mutex_);
        for (;;) {
            if (!exhausted_) {
                const std::uint64_t first = std::max(current_.range.first, next_high_ << low_bits_);
                if (first <= found_.bound()) {
                    chunk c{current_.range, next_high_, std::min(last_high_, next_high_ + per_chunk_ - 1), current_.id};
                    exhausted_ = c.h1 == last_high_;
                    next_high_ = c.h1 + 1;
                    ++current_.outstanding;
                    return c;
                }
                // Above the answer, and so is all of this range that is left.
                exhausted_ = true;
            }
            settle_if_done(current_);
            if (!source_.next || source_ended_) {
                return std::nullopt;
            }
            const std::optional<mask_range> r = source_.next();
            if (!r) {
                source_ended_ = true;
                return std::nullopt;
            }
            if (!r->empty() && (r->first == 0 || r->last > last_mask_)) {
                source_ended_ = true;
                throw error("the range " + std::to_string(r->first) + " .. " + std::to_string(r->last) +
                                " handed out to search lies outside the masks 1 .. " + std::to_string(last_mask_),
                            error_kind::invalid_options);
            }
            start(*r);
        }
    }

    // A chunk taken is searched to its end or to the bound.
    void finished(const chunk &c)
    {
        const std::lock_guard lock(mutex_);
        if (c.id == current_.id) {
            --current_.outstanding;
            if (exhausted_) {
                settle_if_done(current_);
            }
            return;
        }
        auto it = earlier_.find(c.id);
        if (it != earlier_.end() && --it->second.outstanding == 0) {
            settle(it->second);
            earlier_.erase(it);
        }
    }

    // Whether a chunk may be left to take.
    [[nodiscard]] bool may_have_more()
    {
        if (first_not_taken()) {
            return true;
        }
        const std::lock_guard lock(mutex_);
        return source_.next && !source_ended_;
    }

    // The first mask of the range not handed out, when some below the
    // bound is left.
    [[nodiscard]] std::optional<std::uint64_t> first_not_taken()
    {
        const std::lock_guard lock(mutex_);
        if (exhausted_) {
            return std::nullopt;
        }
        const std::uint64_t first = std::max(current_.range.first, next_high_ << low_bits_);
        return first <= found_.bound() ? std::optional<std::uint64_t>(first) : std::nullopt;
    }

  private:
    struct handed {
        mask_range range;
        std::uint64_t id = 0;
        std::uint64_t outstanding = 0;
        bool settled = false;
    };

    void start(mask_range r)
    {
        if (current_.outstanding > 0) {
            earlier_.emplace(current_.id, current_);
        }
        current_ = handed{r, current_.id + 1, 0, false};
        exhausted_ = r.empty();
        if (exhausted_) {
            return;
        }
        next_high_ = r.first >> low_bits_;
        last_high_ = r.last >> low_bits_;
        const std::uint64_t highs = last_high_ - next_high_; // one less than their count
        per_chunk_ = std::clamp<std::uint64_t>(highs / (static_cast<std::uint64_t>(threads_) * 64), 1, 1U << 14);
    }

    void settle_if_done(handed &h)
    {
        if (h.outstanding == 0 && !h.settled) {
            h.settled = true;
            settle(h);
        }
    }

    void settle(const handed &h)
    {
        if (!source_.done) {
            return;
        }
        std::vector<std::uint64_t> in_range;
        for (const std::uint64_t m : found_.take()) {
            if (m >= h.range.first && m <= h.range.last) {
                in_range.push_back(m);
            }
        }
        source_.done(h.range, in_range);
    }

    std::uint64_t last_mask_;
    int low_bits_;
    int threads_;
    const range_source &source_;
    smallest_masks &found_;
    std::mutex mutex_;
    handed current_{mask_range{1, 0}, 0, 0, true};
    std::map<std::uint64_t, handed> earlier_;
    bool exhausted_ = true;
    bool source_ended_ = false;
    std::uint64_t next_high_ = 0;
    std::uint64_t last_high_ = 0;
    std::uint64_t per_chunk_ = 1;
};

// Where one worker stands when it ends: every mask of the range below
// `done_below` that was given to it is searched.
struct worker_end {
    std::uint64_t done_below = ~std::uint64_t{0};
    bool stopped = false;
};

} // namespace

std::size_t mitm_table_bytes(int low_bits, int threads) noexcept
{
    const std::uint64_t count = last_mask(low_bits);
    const std::uint64_t buckets = std::uint64_t{1} << bucket_bits_for(low_bits);
    const std::uint64_t partitions = std::uint64_t{1} << partition_bits_for(low_bits);
    const auto t = static_cast<std::uint64_t>(threads);
    const std::uint64_t local_buckets = buckets / partitions;
    return static_cast<std::size_t>(
        count * sizeof(entry) + (buckets + 1) * sizeof(std::uint32_t) + partitions * (t + 1) * sizeof(std::uint64_t) +
        t * (scratch_entries(low_bits) * sizeof(entry) + (local_buckets + 1) * sizeof(std::uint64_t)));
}

namespace {

// The search over the high masks, once the low table is built: chunks taken
// from the queue by every thread, each high mask looked up in the table.
class high_search {
  public:
    high_search(const problem &p, const plan &pl, run_control &control, const low_table &table, mask_range range,
                smallest_masks &found)
        : p_(p), threads_(pl.threads), low_bits_(pl.low_bits), low_all_(last_mask(pl.low_bits)),
          high_(p.values.subspan(static_cast<std::size_t>(pl.low_bits))), high_prefix_(prefix_sums(high_)),
          control_(control), stop_(control.stop()), table_(table), found_(found),
          queue_(range, static_cast<int>(p.values.size()), pl.low_bits, pl.threads, *p.ranges, found),
          ends_(static_cast<std::size_t>(pl.threads) + 1), total_(range.size())
    {
    }

    // Searches with every thread; the outcome's masks, work and end.
    void run(engine_outcome &out)
    {
        // The calling thread takes the first chunk alone: an answer near the
        // start of the space is then found before any thread is started. A
        // thread that throws keeps no end: the failure discards the result.
        bool more = false;
        control_.guard([&] { more = take_and_search(ends_.back()) && queue_.may_have_more(); });
        if (more) {
            search_on_threads();
        }
        out.masks = found_.take();
        out.work += static_cast<double>(looked_up_.load());
        out.count = hits_.load();
        // Chunks are handed out in order and each worker finishes one before
        // it takes the next, so all is searched below the lowest point where
        // a worker stopped, or below the first chunk never handed out.
        std::uint64_t proven = ~std::uint64_t{0};
        bool stopped = false;
        for (const worker_end &e : ends_) {
            if (e.stopped) {
                stopped = true;
                proven = std::min(proven, e.done_below);
            }
        }
        if (const std::optional<std::uint64_t> left = queue_.first_not_taken()) {
            stopped = true;
            proven = std::min(proven, *left);
        }
        if (p_.ranges->next && queue_.may_have_more()) {
            stopped = true;
        }
        out.complete = !stopped;
        out.proven_below = proven;
    }

  private:
    void search_on_threads()
    {
        std::mutex mutex;
        std::condition_variable all_done;
        int running = threads_;
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(threads_));
        for (int t = 0; t < threads_; ++t) {
            const bool started = control_.guard([&] {
                start_thread(pool, [&, t] {
                    control_.guard([&] {
                        while (take_and_search(ends_[static_cast<std::size_t>(t)])) {
                        }
                    });
                    const std::lock_guard lock(mutex);
                    if (--running == 0) {
                        all_done.notify_one();
                    }
                });
            });
            if (!started) {
                const std::lock_guard lock(mutex);
                running -= threads_ - t;
                break;
            }
        }
        // This thread reports progress while the workers search.
        const double masks_per_high = static_cast<double>(low_all_) + 1;
        std::unique_lock lock(mutex);
        while (!all_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            lock.unlock();
            if (!p_.ranges->next) {
                control_.guard([&] {
                    control_.progress().report(static_cast<double>(covered_highs_.load(std::memory_order_relaxed)) *
                                               masks_per_high / total_);
                });
            }
            lock.lock();
        }
    }

    // Returns false when there is nothing left or the search stopped.
    bool take_and_search(worker_end &end)
    {
        std::optional<chunk> c = queue_.take();
        if (!c) {
            return false;
        }
        if (stop_.stop_requested()) {
            end.done_below = std::max(c->range.first, c->h0 << low_bits_);
            end.stopped = true;
            return false;
        }
        if (!search_chunk(*c, end)) {
            end.done_below = std::max(c->range.first, end.done_below);
            return false;
        }
        covered_highs_.fetch_add(c->h1 - c->h0 + 1, std::memory_order_relaxed);
        queue_.finished(*c);
        return true;
    }

    // Searches one chunk, clipped to its range; returns false when stopped,
    // with `end` set to the first mask not searched. High masks go in
    // batches whose table memory is fetched ahead, so that the lookups wait
    // on memory together rather than one after another.
    bool search_chunk(const chunk &c, worker_end &end)
    {
        constexpr std::uint64_t batch = 16;
        std::int64_t needs[batch];
        std::uint32_t buckets[batch];
        std::span<const entry> in_bucket[batch];
        const std::uint64_t first_high = c.range.first >> low_bits_;
        const std::uint64_t last_high = c.range.last >> low_bits_;
        std::int64_t hs = sum_of(high_, c.h0);
        std::uint64_t visited = 0;
        std::uint64_t hits = 0;
        for (std::uint64_t g = c.h0;; g += batch) {
            const std::uint64_t count = std::min(batch, c.h1 - g + 1);
            const std::uint64_t low_first = g == first_high ? c.range.first & low_all_ : 0;
            if (((g << low_bits_) | low_first) > found_.bound()) {
                break; // every mask from here on is above the answer
            }
            if ((visited & 1023U) >= 1024U - batch && stop_.stop_requested()) {
                end.done_below = (g << low_bits_) | low_first;
                end.stopped = true;
                looked_up_.fetch_add(visited, std::memory_order_relaxed);
                return false;
            }
            visited += count;
            for (std::uint64_t i = 0; i < count; ++i) {
                needs[i] = step(p_.target, 0, hs);
                buckets[i] = table_.bucket(needs[i]);
                table_.prefetch_directory(buckets[i]);
                const std::uint64_t h = g + i;
                if (h != c.h1) {
                    const auto b = static_cast<std::size_t>(std::countr_one(h));
                    hs = step(hs, high_[b], high_prefix_[b]);
                }
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                in_bucket[i] = table_.bucket_entries(buckets[i]);
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t h = g + i;
                const std::uint64_t lo = h == first_high ? c.range.first & low_all_ : 0;
                const std::uint64_t hi = h == last_high ? c.range.last & low_all_ : low_all_;
                if (((h << low_bits_) | lo) > found_.bound()) {
                    break;
                }
                hits += look_up(h, needs[i], low_table::matches(in_bucket[i], needs[i]), lo, hi);
            }
            if (c.h1 - g < batch) {
                break;
            }
        }
        looked_up_.fetch_add(visited, std::memory_order_relaxed);
        hits_.fetch_add(hits, std::memory_order_relaxed);
        return true;
    }

    // Adds the masks of high mask h whose low part, within lo .. hi, sums to
    // need; returns how many there are when counting (0 otherwise).
    std::uint64_t look_up(std::uint64_t h, std::int64_t need, std::span<const entry> matches, std::uint64_t lo,
                          std::uint64_t hi)
    {
        const std::uint64_t base = h << low_bits_;
        if (std::popcount(h) > found_.size_bound()) {
            return 0; // too many values already: nothing of it can enter
        }
        // The empty low mask completes a nonempty high one on its own.
        const bool alone = need == 0 && h != 0 && lo == 0 && confirmed(p_, base);
        if (alone) {
            found_.add(base);
        }
        const bool in_mask_order = found_.ranking() == order::smallest;
        for (const entry &e : matches) {
            if (e.mask < lo || e.mask > hi) {
                if (in_mask_order && e.mask > hi) {
                    break;
                }
                continue;
            }
            if (!found_.admits(base | e.mask)) {
                break; // and so would every later one
            }
            if (confirmed(p_, base | e.mask)) {
                found_.add(base | e.mask);
            }
        }
        if (!p_.count) {
            return 0;
        }
        std::uint64_t n = alone ? 1 : 0;
        if (lo == 0 && hi == low_all_ && !p_.wide) {
            return n + matches.size();
        }
        for (const entry &e : matches) {
            n += e.mask >= lo && e.mask <= hi && confirmed(p_, base | e.mask) ? 1 : 0;
        }
        return n;
    }

    const problem &p_;
    int threads_;
    int low_bits_;
    std::uint64_t low_all_;
    std::span<const std::int64_t> high_;
    std::vector<std::int64_t> high_prefix_;
    run_control &control_;
    std::stop_token stop_;
    const low_table &table_;
    smallest_masks &found_;
    chunk_queue queue_;
    std::vector<worker_end> ends_;
    double total_;
    std::atomic<std::uint64_t> covered_highs_{0};
    std::atomic<std::uint64_t> looked_up_{0};
    std::atomic<std::uint64_t> hits_{0};
};

} // namespace

engine_outcome run_mitm(const problem &p, const plan &pl, run_control &control)
{
    engine_outcome out;
    if (pl.range.empty() && !p.ranges->next) {
        out.complete = true;
        return out;
    }
    smallest_masks found(p.limit, p.ranking, !p.count, p.max_size);
    mask_range range = pl.range;
    std::uint64_t probed_hits = 0;
    if (!p.ranges->next && probe_start(p, range, found, out.work, probed_hits)) {
        out.masks = found.take();
        out.count = probed_hits;
        out.complete = true;
        return out;
    }

    const low_table table(p.values.first(static_cast<std::size_t>(pl.low_bits)), p.ranking, pl.threads, control,
                          out.work);
    out.table_bytes = table.bytes();
    if (control.stop().stop_requested()) {
        // The masks before the table was built stay searched.
        out.masks = found.take();
        out.proven_below = range.first;
        return out;
    }
    high_search search(p, pl, control, table, range, found);
    search.run(out);
    out.count = add_saturated(out.count, probed_hits);
    return out;
}

} // namespace zeroset::detail
