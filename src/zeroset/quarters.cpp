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
#include "factor.hpp"
#include "registry.hpp"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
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

constexpr double ordered_share = quarters_ordered_share;

// One thread's room: a batch of left sums of one residue, chained by hash,
// and a filter of sixteen to thirty-two bits a sum that most right sums fail
// at once, so that a lookup mostly stays in the first levels of cache. Each
// sum sets two bits of one word of it: one word read a lookup, and about
// 1.4% of right sums pass at sixteen bits a sum (6% with one bit), each a
// walk of a chain that misses the cache. Masks are 64 bits (smallest_masks
// keeps them) or 128 (wide_kept).
template <typename Mask, typename Kept> class residue_join {
  public:
    residue_join(const problem &p, const shared_tables &t, std::size_t batch, int hash_bits, int ordered_bits,
                 Kept &found, const std::stop_token &stop)
        : p_(p), t_(t), batch_(batch), max_hash_bits_(hash_bits), found_(found), check_(stop), link_(batch + width),
          high_(t.qa + t.qb > 32 ? batch + width : 0), head_(std::size_t{1} << hash_bits),
          filter_((std::size_t{1} << (hash_bits + filter_extra_bits)) / 64),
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
            // A batch is made and hashed in bounded time: at most a batch
            // of sums, from one pass over the classes of b.
            const std::size_t made = make_left(r, at);
            if (made == 0) {
                break;
            }
            if (check_.after(made)) {
                return false;
            }
            if (!hash_left(made) || !stream_right((target_ - r) & t_.residue_mask)) {
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
    // In the fewest order, with a count: the hits by their number of values.
    [[nodiscard]] const std::array<std::uint64_t, 129> &hits_by_size() const noexcept { return hits_by_size_; }
    [[nodiscard]] double work() const noexcept { return work_; }

    static std::size_t bytes(std::size_t batch, int hash_bits, int half) noexcept
    {
        return (batch + width) * (sizeof(link) + (half > 32 ? sizeof(std::uint32_t) : 0)) +
               (std::size_t{1} << hash_bits) * sizeof(std::uint32_t) +
               (std::size_t{1} << (hash_bits + filter_extra_bits)) / 8;
    }

  private:
    static constexpr int filter_extra_bits = 4;

    // Where a hash falls, for the batch hashed: its head (the top hash_bits
    // of it), its filter's word (of 64 bits), and that word's two bits, the
    // twelve bits of the hash below the word's (the product's high bits mix
    // all of the sum's; its low bits, shared by the residue's sums, mix few).
    // Kept apart from the room and copied into each loop, so that the
    // loops' stores never make them be read again.
    struct slots {
        int head_shift = 64;
        int word_shift = 64;

        [[nodiscard]] std::uint64_t head(std::uint64_t h) const noexcept { return h >> head_shift; }
        [[nodiscard]] std::uint64_t word(std::uint64_t h) const noexcept { return h >> word_shift; }
        [[nodiscard]] std::uint64_t pair(std::uint64_t h) const noexcept
        {
            const std::uint64_t below = h >> (word_shift - 12);
            return (std::uint64_t{1} << (below & 63U)) | (std::uint64_t{1} << ((below >> 6) & 63U));
        }
    };

    // Fibonacci hashing: the sums of one residue share their low bits, and
    // the top bits of the product mix all of them.
    static std::uint64_t mix(std::uint64_t s) noexcept { return s * 0x9E37'79B9'7F4A'7C15ULL; }

    // The left sums of residue r from `at` on, up to a batch; their number.
    // The b go in the order of their residues, so that the class of a that
    // completes each is read next to the one before: both tables stream.
    // The loop works on copies of where it stands and of the tables'
    // addresses, which its stores cannot change.
    std::size_t make_left(std::uint64_t r, left_position &at)
    {
        std::size_t made = 0;
        const std::uint64_t bs = t_.b.count;
        const std::uint64_t from = at.b;
        const std::uint64_t residue_mask = t_.residue_mask;
        const std::size_t batch = batch_;
        const int qa = t_.qa;
        const std::uint64_t *const a_sum = t_.a.sum.data();
        const std::uint32_t *const a_subset = t_.a.subset.data();
        const std::uint32_t *const a_first = t_.a.first.data();
        const std::uint64_t *const b_sum = t_.b.sum.data();
        const std::uint32_t *const b_subset = t_.b.subset.data();
        link *const links = link_.data();
        std::uint32_t *const above = high_.empty() ? nullptr : high_.data();
        const auto put = [&](std::size_t k, std::uint64_t sum, std::uint64_t mask) {
            links[k].sum = sum;
            links[k].low = static_cast<std::uint32_t>(mask);
            if (above != nullptr) {
                above[k] = static_cast<std::uint32_t>(mask >> 32);
            }
        };
        std::uint64_t b = at.b;
        bool inside = at.inside;
        std::uint32_t a_next = at.a_next;
        for (; b < bs; ++b) {
            const std::uint64_t sb = b_sum[b];
            const std::uint64_t x = (r - sb) & residue_mask;
            const std::uint32_t j = inside ? a_next : a_first[x];
            const std::uint32_t end = a_first[x + 1];
            const std::uint64_t high = std::uint64_t{b_subset[b]} << qa;
            std::size_t size = end - j;
            if (size > batch - made) {
                if (made > 0) {
                    a_next = j;
                    inside = true;
                    break;
                }
                size = batch; // a class larger than a batch: a batch of it
                a_next = j + static_cast<std::uint32_t>(size);
                inside = true;
            } else {
                inside = false;
            }
            if (size <= width) {
                for (std::size_t w = 0; w < width; ++w) {
                    put(made + w, sb + a_sum[j + w], high | a_subset[j + w]);
                }
            } else {
                for (std::size_t w = 0; w < size; ++w) {
                    put(made + w, sb + a_sum[j + w], high | a_subset[j + w]);
                }
            }
            made += size;
            if (inside) {
                break;
            }
        }
        at = {.b = b, .a_next = a_next, .inside = inside};
        work_ += static_cast<double>(made + (b - from));
        return made;
    }

    // Chains each hash's sums; one to two chains a sum. False when stopped:
    // a batch of many values' sums takes a while.
    bool hash_left(std::size_t made)
    {
        const int hash_bits = std::clamp(static_cast<int>(std::bit_width(made)), 4, max_hash_bits_);
        const int word_bits = hash_bits + filter_extra_bits - 6;
        slots_ = {.head_shift = 64 - hash_bits, .word_shift = 64 - word_bits};
        ++batches_; // the runs of the batch before are no more
        std::fill_n(head_.begin(), std::size_t{1} << hash_bits, 0);
        std::fill_n(filter_.begin(), std::size_t{1} << word_bits, 0);
        const slots at = slots_;
        link *const links = link_.data();
        std::uint32_t *const heads = head_.data();
        std::uint64_t *const filter = filter_.data();
        constexpr auto piece = static_cast<std::size_t>(stop_check::interval);
        // The head and filter word of the sum sixteen on are fetched ahead:
        // the batch's tables are past the first levels of cache, and each
        // sum writes one of each at random.
        constexpr std::size_t ahead = 16;
        for (std::size_t end = made; end > 0;) {
            if (check_.after(piece)) {
                return false;
            }
            const std::size_t first = end > piece ? end - piece : 0;
            for (std::size_t k = end; k-- > first;) {
                if (k >= ahead) {
                    const std::uint64_t g = mix(links[k - ahead].sum);
                    __builtin_prefetch(&heads[at.head(g)], 1);
                    __builtin_prefetch(&filter[at.word(g)], 1);
                }
                const std::uint64_t h = mix(links[k].sum);
                filter[at.word(h)] |= at.pair(h);
                std::uint32_t &head = heads[at.head(h)];
                links[k].next = head;
                head = static_cast<std::uint32_t>(k + 1);
            }
            end = first;
        }
        return true;
    }

    // Whether the filter may hold a left sum of hash h.
    [[nodiscard]] static bool may_hold(const std::uint64_t *filter, slots at, std::uint64_t h) noexcept
    {
        const std::uint64_t pair = at.pair(h);
        return (filter[at.word(h)] & pair) == pair;
    }

    // Every right half of residue `want` against the left sums. The right
    // halves go in the order of their sums' residues, so that the class of
    // each is read next to the one before. False when stopped. The tables
    // are read through copies of their addresses, which the loop's calls
    // and stores cannot change.
    bool stream_right(std::uint64_t want)
    {
        const int half = t_.qa + t_.qb;
        const int qc = t_.qc;
        const bool in_mask_order = found_.ranking() == order::smallest;
        const std::uint64_t ds = t_.d.count;
        const std::uint64_t residue_mask = t_.residue_mask;
        const std::uint64_t target = target_;
        const std::uint64_t *const d_sum = t_.d.sum.data();
        const std::uint32_t *const d_subset = t_.d.subset.data();
        const std::uint32_t *const c_first = t_.c.first.data();
        const std::uint64_t *const c_sum = t_.c.sum.data();
        const std::uint32_t *const c_subset = t_.c.subset.data();
        const std::uint64_t *const filter = filter_.data();
        const slots at = slots_;
        // Links of the chains walked since the check last looked: the
        // check looks every 256 right halves of d, and at once after a
        // large class of c.
        std::uint64_t links = 0;
        std::uint64_t visited = 0; // the classes' sums
        const auto stopped = [&] {
            work_ += static_cast<double>(visited);
            return false;
        };
        for (std::uint64_t d = 0; d < ds; ++d) {
            if ((d & 255U) == 255U && check_.after(256 + links)) {
                return stopped();
            }
            const std::uint64_t high = std::uint64_t{d_subset[d]} << qc;
            const std::uint64_t rest = target - d_sum[d];
            const std::uint64_t y = (want - d_sum[d]) & residue_mask;
            const std::uint32_t j = c_first[y];
            const std::uint32_t size = c_first[y + 1] - j;
            visited += size;
            if (size <= width) {
                unsigned candidates = 0;
                for (std::uint32_t w = 0; w < width; ++w) {
                    candidates |= (static_cast<unsigned>(w < size) &
                                   static_cast<unsigned>(may_hold(filter, at, mix(rest - c_sum[j + w]))))
                                  << w;
                }
                for (; candidates != 0; candidates &= candidates - 1) {
                    const auto w = static_cast<std::uint32_t>(std::countr_zero(candidates));
                    links += look_up(high | c_subset[j + w], rest - c_sum[j + w], half, in_mask_order);
                }
            } else {
                for (std::uint32_t w = 0; w < size; ++w) {
                    if (may_hold(filter, at, mix(rest - c_sum[j + w]))) {
                        links += look_up(high | c_subset[j + w], rest - c_sum[j + w], half, in_mask_order);
                        if (check_.stopped()) {
                            return stopped();
                        }
                    }
                }
                if (check_.after(size + links)) {
                    return stopped();
                }
                links = 0;
            }
            if (links >= static_cast<std::uint64_t>(stop_check::interval)) {
                if (check_.after(links)) {
                    return stopped();
                }
                links = 0;
            }
        }
        work_ += static_cast<double>(visited + ds);
        return !check_.stopped(); // a walk a stop cut short leaves the residue unsettled
    }

    // The left sums equal to need, each completing right half `right`; the
    // links of its chain walked. A chain of many equal sums looks at the
    // stop as it goes: check_ then says whether it was cut short.
    std::uint64_t look_up(std::uint64_t right, std::uint64_t need, int half, bool in_mask_order)
    {
        const Mask high = Mask{right} << half;
        if (right < right_floor_ || std::popcount(right) > found_.size_bound() ||
            (in_mask_order && found_.above(high))) {
            return 0; // searched in mask order already, too many values, or above the answer
        }
        run *const known = counts_runs_ ? &runs_[run_slot(need)] : nullptr;
        if (known != nullptr && known->batch == batches_ && known->need == need &&
            cannot_enter(high | Mask{known->first})) {
            count_run(*known, right);
            return 1;
        }
        std::uint64_t links = 0;
        run met{.need = need, .batch = batches_};
        if (known != nullptr && by_size_) {
            met_by_size_.fill(0);
        }
        for (std::uint32_t k = head_[slots_.head(mix(need))]; k != 0; k = link_[k - 1].next) {
            if ((++links & (stop_check::interval - 1)) == 0 && check_.after(stop_check::interval)) {
                return links; // cut short: the run met so far is not the whole of it
            }
            if (link_[k - 1].sum != need) {
                continue;
            }
            const std::uint64_t left = left_mask(k - 1);
            const Mask mask = high | left;
            if (known != nullptr) {
                met.add(left, found_.ranking());
                if (by_size_) {
                    ++met_by_size_.at(static_cast<std::size_t>(std::popcount(left)));
                }
            }
            if (!p_.count && !found_.admits(mask)) {
                continue;
            }
            if (adds_up(mask)) {
                found_.add(mask);
                ++hits_;
                if (by_size_) {
                    ++hits_by_size_.at(static_cast<std::size_t>(popcount(mask)));
                }
            }
        }
        if (known != nullptr && met.length >= run_worth) {
            *known = met;
            if (by_size_) {
                run_by_size_.at(run_slot(need)) = met_by_size_;
            }
        }
        return links;
    }

    // A run of equal left sums of the batch that a count met: its length,
    // its first left mask in the ranking and, for a count by size, its left
    // masks by their number of values (run_by_size_, in the same slot). A right half that meets it again,
    // when not even its first mask can enter the kept list (nor, the list
    // only improving, any later one), adds the run's length in one step,
    // where walking it would cost its length for every right half of that
    // sum: the product of two runs of equal sums, for inputs of many zeros
    // or equal values.
    struct run {
        std::uint64_t need = 0;
        std::uint64_t batch = 0; // the batch it belongs to; 0 for none
        std::uint64_t length = 0;
        std::uint64_t first = 0;

        void add(std::uint64_t left, order ranking) noexcept
        {
            if (length == 0 || before(ranking, left, first)) {
                first = left;
            }
            ++length;
        }
    };
    using sizes_of_run = std::array<std::uint32_t, 65>;
    // Runs shorter than this are walked: as fast, and no slot taken.
    static constexpr std::uint64_t run_worth = 8;
    // Slots enough for the distinct sums of a batch of ledger amounts.
    static constexpr int run_slot_bits = 10;

    [[nodiscard]] static std::size_t run_slot(std::uint64_t need) noexcept
    {
        return static_cast<std::size_t>(mix(need) >> (64 - run_slot_bits));
    }

    // The run's matches counted as the walk would count them: none of them
    // is kept, and each is exact (a count of sums that may wrap confirms
    // every pair by walking it).
    void count_run(const run &known, std::uint64_t right)
    {
        hits_ = add_saturated(hits_, known.length);
        if (by_size_) {
            const sizes_of_run &sizes = run_by_size_.at(run_slot(known.need));
            const auto right_size = static_cast<std::size_t>(std::popcount(right));
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                if (sizes[k] != 0) {
                    std::uint64_t &into = hits_by_size_.at(right_size + k);
                    into = add_saturated(into, sizes[k]);
                }
            }
        }
    }

    // Whether mask can no longer enter the kept list. The list only
    // improves, so a mask refused once stays refused, and so does every
    // mask after it in the ranking: those are told without asking the list
    // (whose lock, for masks of more than 64 values, every thread shares).
    bool cannot_enter(Mask mask)
    {
        const order ranking = found_.ranking();
        if (refused_ && !before(ranking, mask, refused_from_)) {
            return true;
        }
        if (found_.admits(mask)) {
            return false;
        }
        if (!refused_ || before(ranking, mask, refused_from_)) {
            refused_from_ = mask;
        }
        refused_ = true;
        return true;
    }

    [[nodiscard]] std::uint64_t left_mask(std::size_t k) const noexcept
    {
        return link_[k].low | (high_.empty() ? 0 : std::uint64_t{high_[k]} << 32);
    }

    [[nodiscard]] bool adds_up(Mask mask) const noexcept { return confirmed(p_, mask); }

    const problem &p_;
    const shared_tables &t_;
    std::size_t batch_;
    int max_hash_bits_;
    slots slots_;
    Kept &found_;
    stop_check check_;
    // A left sum and the next of its chain side by side, so that a link
    // walked is one miss, not two; the low 32 bits of its left half's mask
    // fill the rest of the 16 bytes.
    struct link {
        std::uint64_t sum;
        std::uint32_t next;
        std::uint32_t low;
    };
    std::vector<link> link_;
    // The left half's mask past its low 32 bits, for halves of more values.
    std::vector<std::uint32_t> high_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint64_t> filter_;
    std::uint64_t right_floor_;
    std::uint64_t target_;
    std::uint64_t hits_ = 0;
    const bool by_size_ = p_.count && p_.ranking == order::fewest;
    std::array<std::uint64_t, 129> hits_by_size_{};
    // Runs of equal sums are counted in one step only where a match is
    // exact without confirming it: sums that may wrap past 64 bits, or
    // mixed components, confirm every pair.
    const bool counts_runs_ = p_.count && !p_.wide;
    std::vector<run> runs_ = std::vector<run>(counts_runs_ ? std::size_t{1} << run_slot_bits : 0);
    std::vector<sizes_of_run> run_by_size_ =
        std::vector<sizes_of_run>(counts_runs_ && by_size_ ? std::size_t{1} << run_slot_bits : 0);
    sizes_of_run met_by_size_{};
    bool refused_ = false;
    Mask refused_from_{};
    std::uint64_t batches_ = 0; // the batches hashed, each its runs' mark
    double work_ = 0;
};

// The left sums of one residue, on average, and a batch that holds them
// with an eighth more for unevenness (the residues of values drawn at random
// hold within a few in a thousand of the average; a residue of more is
// joined in more than one batch); its hash has one to two slots a sum.
struct batch_shape {
    std::size_t batch;
    int hash_bits;
};

batch_shape shape_of(const std::array<int, 4> &quarter_sizes, int residue_bits) noexcept
{
    const int average_bits = std::clamp(quarter_sizes[0] + quarter_sizes[1] - residue_bits, 10, 25);
    const std::size_t batch = (std::size_t{9} << average_bits) / 8;
    return {batch, static_cast<int>(std::bit_width(batch))};
}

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
    run_control ordered_control(control.stop(), first_part, 0, control.progress().every());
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

// What every thread's join adds to the outcome as its thread ends: its
// hits, its counts by size and its work.
class join_totals {
  public:
    join_totals(const problem &q, int threads)
        : by_size_(q.count && q.ranking == order::fewest), work_(static_cast<std::size_t>(threads), 0)
    {
    }

    template <typename Join> void add(const Join &join, int thread, engine_outcome &out)
    {
        hits_.fetch_add(join.hits(), std::memory_order_relaxed);
        if (by_size_) {
            const std::lock_guard lock(mutex_);
            add_counts(out.count_by_size, join.hits_by_size());
        }
        work_[static_cast<std::size_t>(thread)] = join.work();
    }

    // Once every thread has ended.
    void into(engine_outcome &out) const
    {
        for (const double w : work_) {
            out.work += w;
        }
        out.count = add_saturated(out.count, hits_.load());
    }

  private:
    bool by_size_;
    std::atomic<std::uint64_t> hits_{0};
    std::mutex mutex_;
    std::vector<double> work_; // each written by its own thread
};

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
    join_totals totals(q, pl.threads);
    const std::stop_token stop = control.stop();
    out.table_bytes = std::max(out.table_bytes, quarters_table_bytes(pl));
    // Residues settled measure the progress; the joins' stop checks move it
    // on within them.
    const auto residues = static_cast<double>(pl.residues.last - pl.residues.first + 1);
    control.progress().phase(ordered_share, 1, [&done, residues] {
        return static_cast<double>(done.load(std::memory_order_relaxed)) / residues;
    });

    on_threads(pl.threads, control, [&](int t) {
        residue_join<Mask, Kept> join(q, tables, shape.batch, shape.hash_bits, pl.ordered_bits, found, stop);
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
                done.fetch_add(r1 - r0, std::memory_order_relaxed);
                control.progress().pulse(0); // what it settled is news at once
            }
        }
        totals.add(join, t, out);
    });
    control.progress().hold();
    totals.into(out);
    const auto unsettled = static_cast<std::uint64_t>(std::find(settled.begin(), settled.end(), 0) - settled.begin());
    out.complete = unsettled == takes;
    out.proven_residue = std::min(end, begin + unsettled * per_take);
}

// The subsets a search keeps, as the caller's subsets (the sum is the
// target of the values searched: find gives them the caller's).
template <typename Kept> std::vector<subset> subsets_of(Kept &found, std::size_t n, std::int64_t target)
{
    std::vector<subset> out;
    for (const auto m : found.take()) {
        subset s{indices_of(m), std::nullopt, target, {}};
        if (n <= 64) {
            s.mask = static_cast<std::uint64_t>(m);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The caller's ranges of residues (problem::residues), handed to the
// threads a few residues at a time, one range after another. A range is
// settled once every take of it is, and is then told to the source with
// what it proved; a take that a stop cut short leaves its range untold.
// Every call of the source is made under the queue's lock: one at a time.
template <typename Kept> class given_residues {
  public:
    struct take {
        std::uint64_t first = 0; // residues first .. end - 1
        std::uint64_t end = 0;
        std::uint64_t range = 0; // which range
    };

    // What a take settled: the hits among its residues, by their number of
    // values in the fewest order with a count, and the work.
    struct yield {
        std::uint64_t hits = 0;
        std::array<std::uint64_t, 129> by_size{};
        double work = 0;
    };

    // `zero_later`: a range from residue 0 may come after the first (an
    // earlier run searched the ordered pass).
    given_residues(const problem &p, const plan &pl, Kept &found, std::stop_token stop, bool zero_later)
        : p_(p), pl_(pl), found_(found), stop_(std::move(stop)), zero_later_(zero_later)
    {
    }

    // Starts with a range that the caller took from the source itself, and
    // what the search of the ordered pass added to it; `settled` when the
    // pass settled the whole range.
    void begin_with(const residue_range &first, const engine_outcome &pass, bool settled)
    {
        const std::lock_guard lock(mutex_);
        start(first);
        handed &h = open_.at(current_);
        if (settled) {
            h.next = h.range.last + 1;
        }
        h.gains.hits = pass.count;
        for (std::size_t k = 0; k < pass.count_by_size.size() && k < h.gains.by_size.size(); ++k) {
            h.gains.by_size.at(k) = pass.count_by_size[k];
        }
        h.gains.work = pass.work;
        settle_if_done(current_);
    }

    // The next take; nullopt once the source has no more or a stop came.
    std::optional<take> next()
    {
        const std::lock_guard lock(mutex_);
        for (;;) {
            if (stop_.stop_requested()) {
                return std::nullopt;
            }
            if (const auto it = open_.find(current_); it != open_.end() && it->second.next <= it->second.range.last) {
                handed &h = it->second;
                const take t{h.next, std::min(h.range.last + 1, h.next + h.per_take), current_};
                h.next = t.end;
                ++h.outstanding;
                return t;
            }
            if (ended_) {
                return std::nullopt;
            }
            const std::optional<residue_range> r = p_.residues->next();
            if (!r) {
                ended_ = true;
                return std::nullopt;
            }
            const std::uint64_t residues = std::uint64_t{1} << pl_.residue_bits;
            if (!r->empty() && r->last >= residues) {
                ended_ = true;
                throw error("the range of residues " + std::to_string(r->first) + " .. " + std::to_string(r->last) +
                                " handed out to search lies outside the residues 0 .. " + std::to_string(residues - 1),
                            error_kind::invalid_options);
            }
            if (!r->empty() && r->first == 0 && !zero_later_) {
                ended_ = true;
                throw error("the range of residues from 0 holds the masks searched first: it must be the first one "
                            "handed out",
                            error_kind::invalid_options);
            }
            start(*r);
            settle_if_done(current_);
        }
    }

    // A take searched to its end.
    void settled(const take &t, const yield &y)
    {
        const std::lock_guard lock(mutex_);
        handed &h = open_.at(t.range);
        --h.outstanding;
        h.gains.hits = add_saturated(h.gains.hits, y.hits);
        for (std::size_t k = 0; k < h.gains.by_size.size(); ++k) {
            h.gains.by_size.at(k) += y.by_size.at(k);
        }
        h.gains.work += y.work;
        searched_.fetch_add(t.end - t.first, std::memory_order_relaxed);
        settle_if_done(t.range);
    }

    // The residues that takes searched to their end so far: cheap, from any
    // thread, without the queue's lock.
    [[nodiscard]] std::uint64_t searched() const noexcept { return searched_.load(std::memory_order_relaxed); }

    // A take that a stop cut short: its range stays unsettled.
    void cut(const take &t)
    {
        const std::lock_guard lock(mutex_);
        handed &h = open_.at(t.range);
        --h.outstanding;
        h.cut = true;
        settle_if_done(t.range);
    }

    // Whether the source has no more and every range it handed out was settled.
    [[nodiscard]] bool all_settled()
    {
        const std::lock_guard lock(mutex_);
        return ended_ && !any_cut_ && open_.empty();
    }

  private:
    struct handed {
        residue_range range;
        std::uint64_t next = 0;     // the first residue not taken
        std::uint64_t per_take = 1; // residues a take
        std::uint64_t outstanding = 0;
        bool cut = false;
        yield gains;
    };

    void start(const residue_range &r)
    {
        current_ = ++ids_;
        handed h{r, r.first, 1, 0, false, {}};
        if (!r.empty()) {
            // A few residues a take, as for the part's residues: enough that
            // handing them out costs nothing, few enough that threads end
            // together.
            h.per_take =
                std::clamp<std::uint64_t>((r.last - r.first) / (static_cast<std::uint64_t>(pl_.threads) * 256), 1, 64);
        } else {
            h.next = 1;
            h.range = residue_range{1, 0};
        }
        open_.emplace(current_, h);
    }

    // A range with nothing left to take and no take out is settled, or,
    // with a take cut short, left unsettled.
    void settle_if_done(std::uint64_t id)
    {
        const auto it = open_.find(id);
        handed &h = it->second;
        if (h.outstanding > 0 || h.next <= h.range.last) {
            return;
        }
        if (h.cut) {
            any_cut_ = true;
        } else if (p_.residues->done) {
            p_.residues->done(h.range, told(h));
        }
        open_.erase(it);
    }

    // What a settled range proved, as a search of that part of the residues
    // would say it, with the first subsets of the whole search so far.
    result told(const handed &h)
    {
        const std::size_t n = p_.values.size();
        result r;
        r.used = pl_;
        r.used.residues = h.range;
        r.used.range = mask_range{1, 0};
        r.subsets = subsets_of(found_, n, p_.target);
        r.outcome = r.subsets.empty() ? status::none : status::found;
        r.proven_first = r.subsets.size();
        r.proven_residue = h.range.last + 1;
        r.proven_below = h.range.first == 0 && !h.range.empty() ? std::uint64_t{1} << pl_.ordered_bits : 0;
        if (p_.count) {
            const std::size_t most = std::min(n, p_.max_size == 0 ? n : p_.max_size);
            r.count = h.gains.hits;
            r.counted_sizes = result::size_span{1, most};
            if (p_.ranking == order::fewest) {
                // The subsets of the fewest values of the range, as a part
                // searched alone counts them.
                r.count = 0;
                const auto size = std::find_if(h.gains.by_size.begin() + 1, h.gains.by_size.end(),
                                               [](std::uint64_t c) { return c > 0; });
                if (size != h.gains.by_size.end()) {
                    const auto k = static_cast<std::size_t>(size - h.gains.by_size.begin());
                    r.count = *size;
                    r.counted_sizes = result::size_span{k, k};
                }
            }
        }
        r.work_done = h.gains.work;
        r.peak_table_bytes = quarters_table_bytes(pl_);
        return r;
    }

    const problem &p_;
    const plan &pl_;
    Kept &found_;
    std::stop_token stop_;
    bool zero_later_;
    std::mutex mutex_;
    std::map<std::uint64_t, handed> open_;
    std::uint64_t current_ = 0;
    std::uint64_t ids_ = 0;
    bool ended_ = false;
    bool any_cut_ = false;
    std::atomic<std::uint64_t> searched_{0};
};

// The caller's ranges of residues on every thread of the plan, after the
// ordered pass when the first range starts at residue 0 and no earlier run
// (`from`) has searched it. The ranges' reports say what is proven.
template <typename Mask, typename Kept>
engine_outcome search_given(const problem &p, const plan &pl, run_control &control, Kept &found,
                            std::optional<std::uint64_t> from)
{
    engine_outcome out;
    const std::optional<residue_range> first = p.residues->next();
    if (first && !first->empty() && first->last >= (std::uint64_t{1} << pl.residue_bits)) {
        throw error("the range of residues " + std::to_string(first->first) + " .. " + std::to_string(first->last) +
                        " handed out to search lies outside the residues 0 .. " +
                        std::to_string((std::uint64_t{1} << pl.residue_bits) - 1),
                    error_kind::invalid_options);
    }
    if (!first) {
        out.complete = true; // nothing handed out, nothing to prove
        put_masks(out, found);
        return out;
    }
    // A target that no sum of the values reaches, for a factor they share
    // (find answers it at once, but the caller's ranges are owed their
    // reports): every range is settled as it is taken, the masks searched
    // first with them. Mixed components match only modulo 2^64, where
    // factors say nothing.
    const bool unreachable = p.columns.empty() && !factor_of(p.values, p.target).reachable;
    const bool pass = !first->empty() && first->first == 0 && !from && !unreachable;
    if (pass && ordered_pass<Mask>(p, pl, control, found, out)) {
        if (out.complete) {
            // The answer lies among the masks searched first: it settles
            // the first range, and every one after it.
            given_residues<Kept> given(p, pl, found, control.stop(), true);
            given.begin_with(*first, out, true);
        }
        return out;
    }
    const engine_outcome pass_out = out;
    const int twos = p.columns.empty() ? shared_twos(p.values) : 0;
    std::vector<std::int64_t> halved(p.values.begin(), p.values.end());
    for (std::int64_t &v : halved) {
        v >>= twos; // exact: the low bits are zero
    }
    problem q = p;
    q.values = halved;
    q.target = p.target >> twos;
    const shared_tables tables(q.values, pl);
    const batch_shape shape = shape_of(pl.quarter_sizes, pl.residue_bits);
    // The subsets told are of the values as given, not halved.
    given_residues<Kept> given(p, pl, found, control.stop(), from.has_value() || pass || unreachable);
    given.begin_with(*first, pass_out, false);
    join_totals totals(q, pl.threads);
    const std::stop_token stop = control.stop();
    out.table_bytes = std::max(out.table_bytes, quarters_table_bytes(pl));
    // Residues searched, of all the plan's, measure the progress (the
    // caller's ranges are a share of them); the joins' stop checks move it
    // on within them.
    const auto residues = static_cast<double>(pl.residues.last - pl.residues.first + 1);
    control.progress().phase(ordered_share, 1,
                             [&given, residues] { return static_cast<double>(given.searched()) / residues; });

    on_threads(pl.threads, control, [&](int t) {
        residue_join<Mask, Kept> join(q, tables, shape.batch, shape.hash_bits, pl.ordered_bits, found, stop);
        while (const auto take = given.next()) {
            typename given_residues<Kept>::yield before{join.hits(), join.hits_by_size(), join.work()};
            bool going = true;
            for (std::uint64_t r = take->first; r < take->end && going && !unreachable; ++r) {
                going = join.search(r);
            }
            if (!going) {
                given.cut(*take);
                break;
            }
            typename given_residues<Kept>::yield gained{join.hits() - before.hits, {}, join.work() - before.work};
            for (std::size_t k = 0; k < gained.by_size.size(); ++k) {
                gained.by_size.at(k) = join.hits_by_size().at(k) - before.by_size.at(k);
            }
            given.settled(*take, gained);
            control.progress().pulse(0); // what it settled is news at once
        }
        totals.add(join, t, out);
    });
    control.progress().hold();
    totals.into(out);
    out.complete = given.all_settled();
    put_masks(out, found);
    return out;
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

int quarters_residue_bits(int n) noexcept
{
    return std::max(1, n <= 64 ? n / 4 - 2 : n / 4);
}

std::size_t quarters_table_bytes(const plan &pl) noexcept
{
    const batch_shape s = shape_of(pl.quarter_sizes, pl.residue_bits);
    const auto size = [](int bits) { return std::size_t{1} << bits; };
    std::size_t shared = 4 * (size(pl.residue_bits) + 1) * sizeof(std::uint32_t);
    for (const int q : pl.quarter_sizes) {
        shared += (size(q) + width) * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
    }
    return shared + static_cast<std::size_t>(pl.threads) *
                        residue_join<std::uint64_t, smallest_masks>::bytes(s.batch, s.hash_bits,
                                                                           pl.quarter_sizes[0] + pl.quarter_sizes[1]);
}

engine_outcome run_quarters(const problem &p, const plan &pl, std::optional<std::uint64_t> from, run_control &control,
                            bool wide_masks)
{
    if (p.values.size() <= 64 && !wide_masks) {
        smallest_masks found(p.limit, p.ranking, !p.count, p.max_size);
        return p.residues != nullptr ? search_given<std::uint64_t>(p, pl, control, found, from)
                                     : search<std::uint64_t>(p, pl, control, found, from);
    }
    wide_kept found(p.limit, p.ranking, !p.count, p.max_size);
    return p.residues != nullptr ? search_given<wide_mask>(p, pl, control, found, from)
                                 : search<wide_mask>(p, pl, control, found, from);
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
// Where the sums crowd a few residues, each further batch of a residue
// streams its right sums again past a batch that stays in cache (47
// multiples of 2^16 and a 1: 1.3 ns a sum, the CPU time of four threads
// under load); a match confirmed where sums may wrap (34 copies of
// 2^62 + 1: 59 ns, one thread under load); and a run of equal sums met by a
// count, added in one step (a right half looked up and its run's slot read;
// 64 bank lines counted).
constexpr double seconds_per_right_sum_again = 1.3e-9;
constexpr double seconds_per_confirmed_match = 50e-9;
constexpr double seconds_per_run_met = 5e-9;

namespace {

// Four quarters: the residue classes visited for each b and each d, the left
// sums made and hashed, and the right sums looked up among them. Its split
// depends on the number of values alone, so that parts searched apart, and
// a search resumed, cut the space alike.
candidate plan_quarters(int n, int threads, bool adapt, std::size_t budget, shard part, const sums_facts &sums,
                        bool count)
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
    q.residue_bits = quarters_residue_bits(n);
    // The ordered pass: masks below 2^(n - 15), which take a sixteenth or
    // less of the work, at most 2^44 (a table of 2^22 sums), at least the
    // left halves, so that every right half from 2^(ordered_bits - half) on
    // is new.
    q.ordered_bits = std::clamp(n - 15, half, std::max(half, std::min(n - 1, 44)));
    q.residues = residue_cut(q.residue_bits, part);
    const double share = mask_range{q.residues.first + 1, q.residues.last + 1}.size() / std::ldexp(1.0, q.residue_bits);

    double visits =
        std::ldexp(1.0, q.residue_bits) * (std::ldexp(1.0, qb) + std::ldexp(1.0, q.quarter_sizes[3])) * share;
    double left = std::ldexp(1.0, half) * share;
    double right = std::ldexp(1.0, n - half) * share;
    double again = 0; // right sums streamed past a further batch of their residue
    // The one thread's time of the costliest residue, which one thread
    // searches alone: sums crowded into a few residues leave the other
    // threads idle.
    double largest = 0;
    double matches = 0;
    double runs_met = 0;
    if (sums.known && sums.residue_bits == q.residue_bits) {
        // Sums that crowd a few residues are joined a batch at a time, and
        // every batch streams all the right halves of its residue again.
        const batch_shape shape = shape_of(q.quarter_sizes, q.residue_bits);
        const std::uint64_t low = (std::uint64_t{1} << q.residue_bits) - 1;
        const double ds = std::ldexp(1.0, q.quarter_sizes[3]);
        visits = static_cast<double>(q.residues.last + 1 - q.residues.first) * std::ldexp(1.0, qb);
        left = 0;
        right = 0;
        for (std::uint64_t r = q.residues.first; r <= q.residues.last; ++r) {
            const double made = sums.left[r];
            if (made > 0) {
                const double batches = std::ceil(made / static_cast<double>(shape.batch));
                const double streamed = sums.right[(sums.target_residue - r) & low];
                left += made;
                right += streamed;
                again += (batches - 1) * streamed;
                visits += batches * ds;
                largest = std::max(largest, made * seconds_per_left_sum + streamed * seconds_per_right_sum +
                                                (batches - 1) * streamed * seconds_per_right_sum_again);
            }
        }
        // Matches of sums that may wrap are each confirmed; a count of exact
        // sums adds a run of them in one step, a step for each right half
        // that meets one.
        matches = sums.wide ? sums.matches * share : 0;
        runs_met = count && !sums.wide ? std::min(right + again, sums.matches * share) : 0;
    }
    q.work = visits + left + right + again + matches;
    // Past quarters of 16 values, the quarters' tables and the threads'
    // rooms outgrow the shared cache: each value more costs three quarters
    // again (measured at 68 and 72 values).
    const double outgrown = 1 + 0.75 * std::max(0, qa - 16);
    const double one_thread =
        (visits * seconds_per_class_visit + left * seconds_per_left_sum + right * seconds_per_right_sum) * outgrown +
        again * seconds_per_right_sum_again + matches * seconds_per_confirmed_match + runs_met * seconds_per_run_met;
    q.threads = adapt
                    ? static_cast<int>(std::clamp(q.work / sums_per_started_thread, 1.0, static_cast<double>(threads)))
                    : threads;
    q.estimated_seconds = std::max(one_thread / effective_threads(q.threads), largest) +
                          seconds_per_quarters_thread * static_cast<double>(q.threads);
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
        return plan_quarters(static_cast<int>(r.values.size()), r.threads, r.adapt(), r.budget, r.opts.part, r.sums,
                             r.opts.count);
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
