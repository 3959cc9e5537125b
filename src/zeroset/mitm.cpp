// Meet in the middle. A mask is (high << L) | low: the low L values are
// tabled once, every sum with its low mask, and the high masks are taken in
// increasing order, each looking up the low masks that complete it to the
// target. Taken in that order, the first hit is the smallest mask.
#include "engines.hpp"
#include "registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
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

// The table's key of a sum: a bijection of 64-bit sums (odd multipliers and
// shifted exclusive ors), so that equal keys are equal sums, and a spread
// one. The multiplication spreads sums of small values, which are nearly
// consecutive; the rest undoes its linearity, under which the keys of
// subset sums are subset sums of the values' keys and clump wherever a few
// of those nearly cancel.
constexpr std::uint64_t key_of(std::uint64_t sum) noexcept
{
    std::uint64_t k = sum * 0x9E37'79B9'7F4A'7C15ULL;
    k ^= k >> 32U;
    k *= 0xD6E8'FEB8'6659'FD93ULL;
    return k ^ (k >> 32U);
}

// The sum of a low mask from three tables of the sums of a third of the low
// values each: a few kilobytes that stay in cache, so that the table itself
// holds masks only.
class low_sums {
  public:
    low_sums(std::span<const std::int64_t> low, std::size_t &bytes)
    {
        const int n = static_cast<int>(low.size());
        const int widths[3] = {(n + 2) / 3, (n + 1) / 3, n / 3};
        std::size_t first = 0;
        for (int t = 0; t < 3; ++t) {
            const std::size_t size = std::size_t{1} << widths[t];
            parts_[t] = allocate<std::uint64_t>(size, bytes, access::in_order, "the meet-in-the-middle table");
            parts_[t][0] = 0;
            for (int i = 0; i < widths[t]; ++i) {
                const std::size_t half = std::size_t{1} << i;
                const auto v = static_cast<std::uint64_t>(low[first + static_cast<std::size_t>(i)]);
                for (std::size_t m = 0; m < half; ++m) {
                    parts_[t][half + m] = parts_[t][m] + v;
                }
            }
            first += static_cast<std::size_t>(widths[t]);
        }
        shift1_ = widths[0];
        shift2_ = widths[0] + widths[1];
        mask0_ = (std::uint32_t{1} << widths[0]) - 1;
        mask1_ = (std::uint32_t{1} << widths[1]) - 1;
    }

    // Modulo 2^64, as every match is.
    [[nodiscard]] std::uint64_t sum(std::uint32_t mask) const noexcept
    {
        return parts_[0][mask & mask0_] + parts_[1][(mask >> shift1_) & mask1_] + parts_[2][mask >> shift2_];
    }

    [[nodiscard]] std::uint64_t key(std::uint32_t mask) const noexcept { return key_of(sum(mask)); }

    static std::size_t bytes_for(int low_bits) noexcept
    {
        return ((std::size_t{1} << ((low_bits + 2) / 3)) + (std::size_t{1} << ((low_bits + 1) / 3)) +
                (std::size_t{1} << (low_bits / 3))) *
               sizeof(std::uint64_t);
    }

  private:
    block<std::uint64_t> parts_[3];
    int shift1_ = 0;
    int shift2_ = 0;
    std::uint32_t mask0_ = 0;
    std::uint32_t mask1_ = 0;
};

// The table is cut by the top bits of the key into partitions, each with a
// region of its own whose size follows its count of entries; a directory of
// the partitions stays in cache. A region is either lines, one a bucket,
// followed by the masks that overflow them, or, for a partition too lopsided
// for lines (many equal sums), its masks in the table's order.
//
// A line is 64 bytes, 16 words: the bucket's count of entries, where its
// overflow starts, a tag byte for each of up to 11 entries, and their masks.
// An entry is found by its tag and confirmed by its sum, recomputed.
constexpr std::size_t line_words = 16;
constexpr std::size_t line_bytes = line_words * sizeof(std::uint32_t);
constexpr std::uint32_t slots = 11;
constexpr std::size_t tag_word = 2;
constexpr std::size_t mask_word = 5;
// A line for every 8 entries, and overflow room for one entry in 16: a line
// of 11 slots with about 8 entries overflows seldom.
constexpr std::uint64_t entries_per_line = 8;
constexpr std::uint64_t overflow_share = 16;

std::uint64_t home_lines(std::uint64_t count) noexcept
{
    return (count + entries_per_line - 1) / entries_per_line;
}

std::uint64_t region_lines(std::uint64_t count) noexcept
{
    const std::uint64_t overflow = count / overflow_share;
    return home_lines(count) + (overflow * sizeof(std::uint32_t) + line_bytes - 1) / line_bytes;
}

constexpr int max_partition_bits = 10;

// About two thousand entries a partition, so that ordering one stays in the
// first cache; at most some thousands of them, so that the scatter into them
// writes to few enough places at once to stay in the second.
int partition_bits_for(int low_bits) noexcept
{
    return std::clamp(low_bits - 11, 0, max_partition_bits);
}

// Scratch entries each thread keeps for ordering one partition: twice the
// average partition. A larger one (many equal sums) is ordered in place.
std::uint64_t scratch_entries(int low_bits) noexcept
{
    const std::uint64_t enough =
        std::max<std::uint64_t>(4096, (last_mask(low_bits) >> partition_bits_for(low_bits)) * 2);
    return std::min(enough, last_mask(low_bits));
}

// One low mask and the 32 bits of its key below the partition's, while a
// partition is ordered: equal bits are rare, and settled by the whole key.
struct keyed {
    std::uint32_t place;
    std::uint32_t mask;
};

// The table's order: by key, then the low masks in the ranking, so that the
// matches of one high mask come in the order of their masks.
bool in_order(order ranking, std::uint64_t kx, std::uint32_t x, std::uint64_t ky, std::uint32_t y) noexcept
{
    return kx != ky ? kx < ky : before(ranking, x, y);
}

struct partition {
    std::uint64_t first_line = 0;
    std::uint32_t lines = 0; // home lines; 0 when the region holds ordered masks
    std::uint32_t count = 0;
};

// Tags are read eight at a time, the first in the lowest byte.
static_assert(std::endian::native == std::endian::little);

// For the few entries of a bucket, where a general sort costs more.
template <typename T, typename Less> void insertion_sort(T *first, T *last, Less less)
{
    for (T *e = first + (first == last ? 0 : 1); e < last; ++e) {
        const T moving = *e;
        T *hole = e;
        for (; hole != first && less(moving, *(hole - 1)); --hole) {
            *hole = *(hole - 1);
        }
        *hole = moving;
    }
}

// The bit of each byte of x that is zero, as the byte's top bit.
constexpr std::uint64_t zero_bytes(std::uint64_t x) noexcept
{
    constexpr std::uint64_t low7 = 0x7F7F'7F7F'7F7F'7F7FULL;
    return ~(((x & low7) + low7) | x | low7);
}

// Where a lookup goes, known before its memory arrives.
struct probe {
    const std::uint32_t *at = nullptr; // the bucket's line, or the ordered masks
    std::uint32_t partition_index = 0;
    std::uint32_t tag = 0;
    std::uint32_t bucket = 0;
};

// The low masks whose sum is the one looked up, in the ranking's order:
// those of the bucket's line that `home` marks, then those in its overflow.
struct low_matches {
    const std::uint32_t *line_masks = nullptr;
    std::uint32_t home = 0;
    std::span<const std::uint32_t> overflow;

    [[nodiscard]] std::size_t size() const noexcept
    {
        return static_cast<std::size_t>(std::popcount(home)) + overflow.size();
    }

    // Calls visit(mask) for each in order while it returns true.
    template <typename Visit> void each(Visit &&visit) const
    {
        for (std::uint32_t bits = home; bits != 0; bits &= bits - 1) {
            if (!visit(line_masks[std::countr_zero(bits)])) {
                return;
            }
        }
        for (const std::uint32_t m : overflow) {
            if (!visit(m)) {
                return;
            }
        }
    }
};

// Every nonempty low mask, keyed by its sum. The empty low mask (sum 0) is not
// tabled; the search treats it on its own.
class low_table {
  public:
    // Its progress goes to `share` of the run: the two walks and the
    // ordering take about a third of it each.
    low_table(std::span<const std::int64_t> low, order ranking, int threads, run_control &control, double &work,
              double share)
        : bits_(static_cast<int>(low.size())), partition_bits_(partition_bits_for(bits_)), ranking_(ranking),
          sums_(low, bytes_)
    {
        const std::stop_token stop = control.stop();
        const std::uint64_t count = last_mask(bits_);
        const std::uint64_t partitions = std::uint64_t{1} << partition_bits_;
        parts_ = allocate<partition>(partitions, bytes_, access::in_order, "the meet-in-the-middle table");
        const int workers =
            static_cast<int>(std::clamp<std::uint64_t>(count >> 14, 1, static_cast<std::uint64_t>(threads)));
        std::vector<std::uint64_t> counts(static_cast<std::size_t>(workers) * partitions, 0);
        const std::vector<std::int64_t> prefix = prefix_sums(low);
        const mask_range all{1, count};

        // Each worker walks its own run of masks twice: first counting what
        // goes to each partition, then placing it there.
        auto walk = [&](int t, auto &&visit) {
            const mask_range mine =
                split_range(all, static_cast<std::uint64_t>(workers), static_cast<std::uint64_t>(t));
            if (mine.empty()) {
                return;
            }
            stop_check check(stop);
            std::int64_t s = sum_of(low, mine.first);
            for (std::uint64_t k = mine.first;; ++k) {
                visit(static_cast<std::uint32_t>(k), key_of(static_cast<std::uint64_t>(s)));
                if (k == mine.last || check.after(1)) {
                    break; // a stopped build is thrown away
                }
                const auto b = static_cast<std::size_t>(std::countr_one(k));
                s = step(s, low[b], prefix[b]);
            }
        };
        progress_gate &progress = control.progress();
        progress.phase(0, share / 3, static_cast<double>(count));
        on_threads(workers, control, [&](int t) {
            std::uint64_t *mine = &counts[static_cast<std::size_t>(t) * partitions];
            walk(t, [&](std::uint32_t, std::uint64_t key) { ++mine[partition_of(key)]; });
        });
        if (stop.stop_requested()) {
            return;
        }
        const std::vector<std::uint64_t> partition_start = scatter_offsets(counts, workers, partitions);
        // Regions follow one another; each holds its masks, in mask order,
        // each after the bits of its key that place it in a bucket, until
        // its partition is ordered (a region has 8 bytes an entry at least).
        std::uint64_t lines = 0;
        for (std::uint64_t q = 0; q < partitions; ++q) {
            const std::uint64_t in_q = partition_start[q + 1] - partition_start[q];
            parts_[q] = partition{lines, 0, static_cast<std::uint32_t>(in_q)};
            lines += region_lines(in_q);
        }
        // One line more, to start the lines on a line of memory.
        raw_ = allocate<std::uint32_t>((lines + 1) * line_words, bytes_, access::at_random,
                                       "the meet-in-the-middle table");
        const auto address = reinterpret_cast<std::uintptr_t>(raw_.get());
        lines_ = raw_.get() + (line_bytes - address % line_bytes) % line_bytes / sizeof(std::uint32_t);
        for (int t = 0; t < workers; ++t) {
            for (std::uint64_t q = 0; q < partitions; ++q) {
                std::uint64_t &c = counts[static_cast<std::size_t>(t) * partitions + q];
                c = (c - partition_start[q]) * 2 + parts_[q].first_line * line_words;
            }
        }
        progress.phase(share / 3, share * 2 / 3, static_cast<double>(count));
        on_threads(workers, control, [&](int t) {
            std::uint64_t *cursor = &counts[static_cast<std::size_t>(t) * partitions];
            walk(t, [&](std::uint32_t k, std::uint64_t key) {
                std::uint32_t *to = lines_ + cursor[partition_of(key)];
                to[0] = static_cast<std::uint32_t>(below_partition(key));
                to[1] = k;
                cursor[partition_of(key)] += 2;
            });
        });
        if (stop.stop_requested()) {
            return;
        }
        std::atomic<std::uint64_t> next_partition{0};
        progress.phase(share * 2 / 3, share, static_cast<double>(count + partitions));
        on_threads(workers, control, [&](int) {
            std::vector<keyed> scratch(static_cast<std::size_t>(scratch_entries(bits_)));
            std::vector<std::uint32_t> at(static_cast<std::size_t>(home_lines(scratch.size()) + 1));
            stop_check check(stop);
            for (;;) {
                const std::uint64_t q = next_partition.fetch_add(1);
                if (q >= partitions || check.after(std::uint64_t{parts_[q].count} + 1)) {
                    return;
                }
                if (!order_partition(parts_[q], scratch, at, check)) {
                    return;
                }
            }
        });
        if (stop.stop_requested()) {
            return;
        }
        work += static_cast<double>(count) * 2;
    }

    // The line that a lookup of this sum reads, fetched ahead.
    [[nodiscard]] probe locate(std::uint64_t sum) const noexcept
    {
        const std::uint64_t key = key_of(sum);
        probe p;
        p.partition_index = static_cast<std::uint32_t>(partition_of(key));
        const partition &q = parts_[p.partition_index];
        const std::uint32_t *region = lines_ + q.first_line * line_words;
        if (q.lines == 0) {
            p.at = region;
        } else {
            const std::uint64_t place = below_partition(key) * q.lines;
            p.bucket = static_cast<std::uint32_t>(place >> 32);
            p.tag = static_cast<std::uint32_t>(place >> 24) & 0xFFU;
            p.at = region + std::size_t{p.bucket} * line_words;
        }
        __builtin_prefetch(p.at);
        return p;
    }

    // The entries whose sum is `sum`, in the table's order.
    [[nodiscard]] low_matches matches(const probe &p, std::uint64_t sum) const noexcept
    {
        const partition &q = parts_[p.partition_index];
        if (q.count == 0) {
            return {};
        }
        const std::uint64_t key = key_of(sum);
        if (q.lines == 0) {
            return {nullptr, 0, equal_keys(p.at, p.at + q.count, key)};
        }
        const std::uint32_t *line = p.at;
        const std::uint32_t count = line[0];
        const std::uint32_t *masks = line + mask_word;
        // Tags equal to the probe's are candidates, confirmed by their sums.
        std::uint64_t tags[2];
        std::memcpy(tags, line + tag_word, sizeof tags);
        const std::uint64_t spread = std::uint64_t{p.tag} * 0x0101'0101'0101'0101ULL;
        const std::uint32_t in_line = (std::uint32_t{1} << std::min(count, slots)) - 1;
        std::uint32_t candidates = 0;
        for (int w = 0; w < 2; ++w) {
            for (std::uint64_t hit = zero_bytes(tags[w] ^ spread); hit != 0; hit &= hit - 1) {
                candidates |= std::uint32_t{1} << (w * 8 + std::countr_zero(hit) / 8);
            }
        }
        low_matches found{masks, 0, {}};
        for (std::uint32_t bits = candidates & in_line; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            found.home |= sums_.sum(masks[i]) == sum ? std::uint32_t{1} << i : 0;
        }
        if (count <= slots) {
            return found;
        }
        // An overflowing bucket is in key order: the run goes on into the
        // overflow when it reaches the line's end, or, found nowhere in the
        // line, when the key lies past the line's last entry.
        const std::uint32_t last_slot = std::uint32_t{1} << (slots - 1);
        const std::uint32_t last_tag = static_cast<std::uint8_t>(tags[1] >> ((slots - 9) * 8));
        const bool past_line = found.home == 0
                                   ? last_tag < p.tag || (last_tag == p.tag && sums_.key(masks[slots - 1]) < key)
                                   : (found.home & last_slot) != 0;
        if (past_line) {
            const std::uint32_t *overflow = lines_ + (q.first_line + q.lines) * line_words + line[1];
            found.overflow = equal_keys(overflow, overflow + (count - slots), key);
        }
        return found;
    }

    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

  private:
    [[nodiscard]] std::uint64_t partition_of(std::uint64_t key) const noexcept
    {
        return partition_bits_ == 0 ? 0 : key >> (64 - partition_bits_);
    }

    // The 32 bits of the key below the partition's, which place it in a bucket.
    [[nodiscard]] std::uint64_t below_partition(std::uint64_t key) const noexcept
    {
        return (key << partition_bits_) >> 32;
    }

    [[nodiscard]] std::span<const std::uint32_t> equal_keys(const std::uint32_t *first, const std::uint32_t *last,
                                                            std::uint64_t key) const noexcept
    {
        first = std::lower_bound(first, last, key, [&](std::uint32_t m, std::uint64_t k) { return sums_.key(m) < k; });
        // Runs are mostly empty or single: the end is sought only past two.
        if (first == last || sums_.key(*first) != key) {
            return {};
        }
        if (first + 1 == last || sums_.key(first[1]) != key) {
            return {first, 1};
        }
        last =
            std::upper_bound(first + 2, last, key, [&](std::uint64_t k, std::uint32_t m) { return k < sums_.key(m); });
        return {first, last};
    }

    // Orders one partition, whose masks lie at the start of its region in
    // mask order, each after its place, into its lines, or into ordered masks when it is too large
    // for the scratch space or overflows its lines. False when stopped.
    //
    // A bucket that fits its line keeps its entries in the ranking's order
    // (the masks come in mask order): a lookup takes every entry of the right
    // sum in the line's order. A bucket that overflows is in the table's
    // order, its first entries in the line and the rest in the overflow.
    bool order_partition(partition &q, std::vector<keyed> &scratch, std::vector<std::uint32_t> &at, stop_check &check)
    {
        const std::uint64_t count = q.count;
        std::uint32_t *region = lines_ + q.first_line * line_words;
        if (count == 0) {
            return true;
        }
        const auto by_mask = [&](std::uint32_t x, std::uint32_t y) {
            return in_order(ranking_, sums_.key(x), x, sums_.key(y), y);
        };
        if (count > scratch.size()) {
            // A lopsided partition (most sums equal) holds most of the table:
            // ordering it is the longest step of the build.
            for (std::uint64_t i = 0; i < count; ++i) {
                region[i] = region[2 * i + 1];
                if (check.after(1)) {
                    return false;
                }
            }
            return sort_unless_stopped(region, region + count, by_mask, check);
        }
        const auto less = [&](const keyed &x, const keyed &y) {
            return x.place != y.place ? x.place < y.place : by_mask(x.mask, y.mask);
        };
        const auto buckets = static_cast<std::uint32_t>(home_lines(count));
        const auto bucket_of = [&](std::uint32_t place) {
            return static_cast<std::uint32_t>((std::uint64_t{place} * buckets) >> 32);
        };
        const auto tag_of = [&](std::uint32_t place) {
            return static_cast<std::uint8_t>(((std::uint64_t{place} * buckets) >> 24) & 0xFFU);
        };
        std::fill(at.begin(), at.begin() + buckets, 0);
        for (std::uint64_t i = 0; i < count; ++i) {
            scratch[i] = keyed{region[2 * i], region[2 * i + 1]};
            ++at[bucket_of(region[2 * i])];
        }
        std::uint64_t overflow = 0;
        for (std::uint32_t b = 0; b < buckets; ++b) {
            overflow += at[b] > slots ? at[b] - slots : 0;
        }
        if (overflow > count / overflow_share) {
            if (!sort_unless_stopped(scratch.data(), scratch.data() + count, less, check)) {
                return false;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                region[i] = scratch[i].mask;
            }
            return true;
        }
        std::uint32_t *spill = region + std::size_t{buckets} * line_words;
        std::uint32_t spilled = 0;
        for (std::uint32_t b = 0; b < buckets; ++b) {
            std::uint32_t *line = region + std::size_t{b} * line_words;
            line[0] = at[b];
            line[1] = spilled;
            std::fill(line + tag_word, line + mask_word, 0);
            spilled += at[b] > slots ? at[b] - slots : 0;
            at[b] = 0;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t b = bucket_of(scratch[i].place);
            std::uint32_t *line = region + std::size_t{b} * line_words;
            const std::uint32_t j = at[b]++;
            if (j < slots) {
                line[mask_word + j] = scratch[i].mask;
                tags_of(line)[j] = tag_of(scratch[i].place);
            } else {
                spill[line[1] + j - slots] = scratch[i].mask;
            }
        }
        // Scratch is free again: a bucket that overflows is gathered there
        // and ordered.
        for (std::uint32_t b = 0; b < buckets; ++b) {
            std::uint32_t *line = region + std::size_t{b} * line_words;
            std::uint8_t *tags = tags_of(line);
            const std::uint32_t in_bucket = line[0];
            if (in_bucket > slots) {
                std::uint32_t *rest = spill + line[1];
                for (std::uint32_t i = 0; i < in_bucket; ++i) {
                    const std::uint32_t m = i < slots ? line[mask_word + i] : rest[i - slots];
                    scratch[i] = keyed{static_cast<std::uint32_t>(below_partition(sums_.key(m))), m};
                }
                if (in_bucket <= 32) {
                    insertion_sort(scratch.data(), scratch.data() + in_bucket, less);
                } else if (!sort_unless_stopped(scratch.data(), scratch.data() + in_bucket, less, check)) {
                    return false;
                }
                for (std::uint32_t i = 0; i < in_bucket; ++i) {
                    if (i < slots) {
                        line[mask_word + i] = scratch[i].mask;
                        tags[i] = tag_of(scratch[i].place);
                    } else {
                        rest[i - slots] = scratch[i].mask;
                    }
                }
            } else if (ranking_ == order::fewest) {
                // Stable, by size: the masks came in mask order.
                for (std::uint32_t i = 1; i < in_bucket; ++i) {
                    const std::uint32_t m = line[mask_word + i];
                    const std::uint8_t t = tags[i];
                    std::uint32_t hole = i;
                    for (; hole > 0 && std::popcount(line[mask_word + hole - 1]) > std::popcount(m); --hole) {
                        line[mask_word + hole] = line[mask_word + hole - 1];
                        tags[hole] = tags[hole - 1];
                    }
                    line[mask_word + hole] = m;
                    tags[hole] = t;
                }
            }
        }
        q.lines = buckets;
        return true;
    }

    static std::uint8_t *tags_of(std::uint32_t *line) noexcept
    {
        return reinterpret_cast<std::uint8_t *>(line + tag_word);
    }

    int bits_;
    int partition_bits_;
    order ranking_;
    std::size_t bytes_ = 0;
    low_sums sums_;
    block<partition> parts_;
    block<std::uint32_t> raw_;
    std::uint32_t *lines_ = nullptr;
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
struct alignas(64) worker_end {
    std::uint64_t done_below = ~std::uint64_t{0};
    bool stopped = false;
    // The high masks of its present chunk looked up so far, for progress.
    std::atomic<std::uint64_t> in_chunk{0};
};

} // namespace

std::size_t mitm_table_bytes(int low_bits, int threads) noexcept
{
    const std::uint64_t count = last_mask(low_bits);
    const std::uint64_t partitions = std::uint64_t{1} << partition_bits_for(low_bits);
    const auto t = static_cast<std::uint64_t>(threads);
    // The regions' lines for any spread of the entries over the partitions:
    // each partition rounds its home lines and its overflow lines up once.
    const std::uint64_t lines = (count + (entries_per_line - 1) * partitions) / entries_per_line +
                                (count / overflow_share + (overflow_share - 1) * partitions) / overflow_share;
    const std::uint64_t scratch = scratch_entries(low_bits);
    return static_cast<std::size_t>(low_sums::bytes_for(low_bits) + partitions * sizeof(partition) +
                                    (lines + 1) * line_bytes + partitions * (t + 1) * sizeof(std::uint64_t) +
                                    t * (scratch * sizeof(keyed) + (home_lines(scratch) + 1) * sizeof(std::uint32_t)));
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
    void run(engine_outcome &out, double from)
    {
        if (!p_.ranges->next) {
            const double masks_per_high = static_cast<double>(low_all_) + 1;
            control_.progress().phase(from, 1, [this, masks_per_high] {
                std::uint64_t highs = covered_highs_.load(std::memory_order_relaxed);
                for (const worker_end &e : ends_) {
                    highs += e.in_chunk.load(std::memory_order_relaxed);
                }
                return static_cast<double>(highs) * masks_per_high / total_;
            });
        }
        // The calling thread takes the first chunk alone: an answer near the
        // start of the space is then found before any thread is started. A
        // thread that throws keeps no end: the failure discards the result.
        bool more = false;
        control_.guard([&] { more = take_and_search(ends_.back()) && queue_.may_have_more(); });
        if (more) {
            search_on_threads();
        }
        control_.progress().hold();
        out.masks = found_.take();
        out.work += static_cast<double>(looked_up_.load());
        out.count = hits_.load();
        out.count_by_size = hits_by_size_;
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
        // This thread moves the progress on while the workers search.
        std::unique_lock lock(mutex);
        while (!all_done.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
            control_.progress().pulse(0);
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
        end.in_chunk.store(0, std::memory_order_relaxed);
        covered_highs_.fetch_add(c->h1 - c->h0 + 1, std::memory_order_relaxed);
        queue_.finished(*c);
        return true;
    }

    // Searches one chunk, clipped to its range; returns false when stopped,
    // with `end` set to the first mask not searched. High masks go in
    // batches, and the lines of the next batch are fetched while this one is
    // looked up, so that the lookups wait on memory together rather than one
    // after another.
    bool search_chunk(const chunk &c, worker_end &end)
    {
        constexpr std::uint64_t batch = 32;
        std::uint64_t needs[2][batch];
        probe probes[2][batch];
        const std::uint64_t first_high = c.range.first >> low_bits_;
        const std::uint64_t last_high = c.range.last >> low_bits_;
        std::int64_t hs = sum_of(high_, c.h0);
        // Locates the lookups of the batch from g into `at`, stepping the sum
        // of the high mask no further than the chunk's last one.
        const auto locate = [&](std::uint64_t g, int at) {
            const std::uint64_t count = std::min(batch, c.h1 - g + 1);
            for (std::uint64_t i = 0; i < count; ++i) {
                needs[at][i] = static_cast<std::uint64_t>(p_.target) - static_cast<std::uint64_t>(hs);
                probes[at][i] = table_.locate(needs[at][i]);
                const std::uint64_t h = g + i;
                if (h != c.h1) {
                    const auto b = static_cast<std::size_t>(std::countr_one(h));
                    hs = step(hs, high_[b], high_prefix_[b]);
                }
            }
        };
        std::uint64_t visited = 0;
        std::uint64_t hits = 0;
        std::array<std::uint64_t, 65> hits_by_size{};
        stop_check check(stop_);
        const auto stopped_at = [&](std::uint64_t mask) {
            end.done_below = mask;
            end.stopped = true;
            looked_up_.fetch_add(visited, std::memory_order_relaxed);
            return false;
        };
        int at = 0;
        locate(c.h0, at);
        for (std::uint64_t g = c.h0;; g += batch) {
            const std::uint64_t count = std::min(batch, c.h1 - g + 1);
            const bool last = c.h1 - g < batch;
            const std::uint64_t low_first = g == first_high ? c.range.first & low_all_ : 0;
            if (((g << low_bits_) | low_first) > found_.bound()) {
                break; // every mask from here on is above the answer
            }
            // A lookup waits on memory: it counts as many matches confirmed.
            if (check.after(count * 16)) {
                return stopped_at((g << low_bits_) | low_first);
            }
            if (!last) {
                locate(g + batch, 1 - at);
            }
            visited += count;
            end.in_chunk.store(visited, std::memory_order_relaxed);
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t h = g + i;
                const std::uint64_t lo = h == first_high ? c.range.first & low_all_ : 0;
                const std::uint64_t hi = h == last_high ? c.range.last & low_all_ : low_all_;
                if (((h << low_bits_) | lo) > found_.bound()) {
                    break;
                }
                const std::uint64_t need = needs[at][i];
                std::uint64_t unsettled = 0;
                hits += look_up(h, need, table_.matches(probes[at][i], need), lo, hi, hits_by_size, check, unsettled);
                if (check.stopped()) {
                    return stopped_at(unsettled);
                }
            }
            if (last) {
                break;
            }
            at = 1 - at;
        }
        looked_up_.fetch_add(visited, std::memory_order_relaxed);
        hits_.fetch_add(hits, std::memory_order_relaxed);
        if (by_size_) {
            const std::lock_guard lock(by_size_mutex_);
            add_counts(hits_by_size_, hits_by_size);
        }
        return true;
    }

    // Adds the masks of high mask h whose low part, within lo .. hi, sums to
    // need; returns how many there are when counting (0 otherwise), and
    // counts them by size in the fewest order. Each match is a unit of work
    // for `check`, as a run of equal sums may hold half the table: when it
    // sees a stop, `unsettled` is the first mask of h not settled.
    std::uint64_t look_up(std::uint64_t h, std::uint64_t need, const low_matches &matches, std::uint64_t lo,
                          std::uint64_t hi, std::array<std::uint64_t, 65> &hits_by_size, stop_check &check,
                          std::uint64_t &unsettled)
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
        // In mask order, every low mask below a match is settled once the
        // matches before it are; in the fewest order only h as a whole is.
        matches.each([&](std::uint32_t m) {
            if (m < lo || m > hi) {
                return !in_mask_order || m <= hi;
            }
            if (check.after(1)) {
                unsettled = base | (in_mask_order ? m : lo);
                return false;
            }
            if (!found_.admits(base | m)) {
                return false; // and so would every later one
            }
            if (confirmed(p_, base | m)) {
                found_.add(base | m);
            }
            return true;
        });
        if (!p_.count || check.stopped()) {
            return 0;
        }
        std::uint64_t n = alone ? 1 : 0;
        if (by_size_) {
            hits_by_size[static_cast<std::size_t>(std::popcount(base))] += n;
            const auto high_size = static_cast<std::size_t>(std::popcount(h));
            matches.each([&](std::uint32_t m) {
                if (check.after(1)) {
                    unsettled = base | lo;
                    return false;
                }
                if (m >= lo && m <= hi && confirmed(p_, base | m)) {
                    ++n;
                    ++hits_by_size[high_size + static_cast<std::size_t>(std::popcount(m))];
                }
                return true;
            });
            return n;
        }
        if (lo == 0 && hi == low_all_ && !p_.wide) {
            return n + matches.size();
        }
        matches.each([&](std::uint32_t m) {
            if (check.after(1)) {
                unsettled = base | lo;
                return false;
            }
            n += m >= lo && m <= hi && confirmed(p_, base | m) ? 1 : 0;
            return true;
        });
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
    // A count in the fewest order is of the answer's size: counted by size.
    const bool by_size_ = p_.count && p_.ranking == order::fewest;
    std::mutex by_size_mutex_;
    std::vector<std::uint64_t> hits_by_size_;
};

} // namespace

// Measured on the development machine (release build, one thread), in
// seconds: tabling one low sum (two walks, the scatter and the ordering,
// page faults included) and one lookup of a high mask; fitted to the worst
// cases of 44 to 60 values on all 15 threads, where the search is
// memory-bound: its estimate on one thread is then about a fifth too low.
constexpr double seconds_per_table_entry = 21e-9;
constexpr double seconds_per_lookup = 17e-9;
// A match walked, taken at the runs of equal sums of 39 values mostly zeros
// counted by size (1.6 ns a match a thread, on 4 threads), and a match
// confirmed where sums may wrap (34 copies of 2^62 + 1: 52 ns, one thread
// under load).
constexpr double seconds_per_match = 1.6e-9;
constexpr double seconds_per_confirmed_match = 50e-9;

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
    std::vector<std::uint64_t> probed_by_size;
    if (!p.ranges->next && probe_start(p, range, found, out.work, probed_hits, probed_by_size)) {
        out.masks = found.take();
        out.count = probed_hits;
        out.count_by_size = probed_by_size;
        out.complete = true;
        return out;
    }

    // The build's share of the run, by the estimate's costs of a table entry
    // and of a lookup.
    const auto entries = static_cast<double>(last_mask(pl.low_bits));
    const double highs = static_cast<double>((range.last >> pl.low_bits) - (range.first >> pl.low_bits)) + 1;
    const double build_share =
        entries * seconds_per_table_entry / (entries * seconds_per_table_entry + highs * seconds_per_lookup);
    const low_table table(p.values.first(static_cast<std::size_t>(pl.low_bits)), p.ranking, pl.threads, control,
                          out.work, build_share);
    out.table_bytes = table.bytes();
    if (control.stop().stop_requested()) {
        // The masks before the table was built stay searched.
        out.masks = found.take();
        out.proven_below = range.first;
        return out;
    }
    high_search search(p, pl, control, table, range, found);
    search.run(out, build_share);
    out.count = add_saturated(out.count, probed_hits);
    add_counts(out.count_by_size, probed_by_size);
    return out;
}

candidate plan_mitm(int n, int threads, bool adapt, std::size_t budget, mask_range range)
{
    candidate best;
    for (int low = 0; low <= std::min(n, max_low_bits); ++low) {
        const auto entries = static_cast<double>(detail::last_mask(low));
        const double highs = range.empty() ? 0 : static_cast<double>((range.last >> low) - (range.first >> low)) + 1;
        const int used = adapt ? static_cast<int>(std::clamp((entries + highs) / sums_per_started_thread, 1.0,
                                                             static_cast<double>(threads)))
                               : threads;
        const std::size_t bytes = detail::mitm_table_bytes(low, used);
        if (bytes > budget) {
            break;
        }
        const double seconds =
            (entries * seconds_per_table_entry + highs * seconds_per_lookup) / effective_threads(used);
        if (!best.fits || seconds < best.p.estimated_seconds) {
            best.fits = true;
            best.p = plan{};
            best.p.method = engine::mitm;
            best.p.threads = used;
            best.p.low_bits = low;
            best.p.high_bits = n - low;
            best.p.table_bytes = bytes;
            best.p.work = entries + highs;
            best.p.estimated_seconds = seconds;
            best.p.range = range;
        }
    }
    return best;
}

namespace {

class mitm_engine final : public engine_room {
  public:
    [[nodiscard]] engine id() const noexcept override { return engine::mitm; }
    [[nodiscard]] support supports() const noexcept override
    {
        return {.fewest_values = 0,
                .most_values = 64,
                .smallest_order = true,
                .fewest_order = true,
                .count_fewest = true,
                .shards = true,
                .resume = cursor::mask,
                .caller_ranges = true,
                .by_size = false};
    }
    [[nodiscard]] candidate estimate(const request_facts &r) const override
    {
        candidate c = plan_mitm(r.n, r.threads, r.adapt(), r.budget, r.range);
        // Matches walked one at a time: a count by size takes each one's
        // size, and sums that may wrap confirm each one. A plain count adds
        // a high mask's matches in one step.
        const bool walked = r.opts.count && r.opts.ranking == order::fewest;
        if (c.fits && r.sums.known && (walked || r.sums.wide)) {
            const double share = r.range.size() / std::ldexp(1.0, r.n);
            const double each = r.sums.wide ? seconds_per_confirmed_match : seconds_per_match;
            c.p.estimated_seconds += r.sums.matches * share * each / effective_threads(c.p.threads);
        }
        return c;
    }
    [[nodiscard]] engine_outcome run(const problem &p, const plan &pl, const start_point & /*from: in pl.range*/,
                                     run_control &control) const override
    {
        return run_mitm(p, pl, control);
    }
};

} // namespace

const engine_room &mitm_room() noexcept
{
    static const mitm_engine room;
    return room;
}

} // namespace zeroset::detail
