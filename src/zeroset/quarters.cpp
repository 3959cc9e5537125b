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

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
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

// Classes of residues hold about one subset each. Up to `width` of a class
// are taken at once without asking how many there are, so that a class's
// size costs no mispredicted branch; the tables are padded to allow it.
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

// One thread's room: a batch of left sums of one residue, chained by hash,
// and a filter of one bit in eight or more that most right sums fail at
// once, so that a lookup mostly stays in the first level of cache.
class residue_join {
  public:
    residue_join(const problem &p, const shared_tables &t, std::size_t batch, int hash_bits, int ordered_bits,
                 smallest_masks &found)
        : p_(p), t_(t), batch_(batch), max_hash_bits_(hash_bits), found_(found), sum_(batch + width),
          mask_(batch + width), next_(batch), head_(std::size_t{1} << hash_bits),
          filter_((std::size_t{1} << (hash_bits + filter_extra_bits)) / 64),
          right_floor_(std::uint64_t{1} << (ordered_bits - t.qa - t.qb)), target_(static_cast<std::uint64_t>(p.target))
    {
    }

    // Searches residue r; false when a stop request cut it short.
    bool search(std::uint64_t r, const std::stop_token &stop)
    {
        left_position at;
        while (at.b < t_.b.count) {
            if (stop.stop_requested()) {
                return false;
            }
            const std::size_t made = make_left(r, at);
            if (made == 0) {
                break;
            }
            hash_left(made);
            stream_right((target_ - r) & t_.residue_mask);
        }
        return true;
    }

    [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
    [[nodiscard]] double work() const noexcept { return work_; }

    static std::size_t bytes(std::size_t batch, int hash_bits) noexcept
    {
        return (batch + width) * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) + batch * sizeof(std::uint32_t) +
               (std::size_t{1} << hash_bits) * sizeof(std::uint32_t) +
               (std::size_t{1} << (hash_bits + filter_extra_bits)) / 8;
    }

  private:
    static constexpr int filter_extra_bits = 3;

    // Fibonacci hashing: the sums of one residue share their low bits, and
    // the top bits of the product mix all of them.
    static std::uint64_t mix(std::uint64_t s) noexcept { return s * 0x9E37'79B9'7F4A'7C15ULL; }

    // The left sums of residue r from `at` on, up to a batch; their number.
    // The b go in the order of their residues, so that the class of a that
    // completes each is read next to the one before: both tables stream.
    std::size_t make_left(std::uint64_t r, left_position &at)
    {
        std::size_t made = 0;
        const std::uint64_t bs = t_.b.count;
        const std::uint64_t from = at.b;
        const std::uint64_t *a_sum = t_.a.sum.data();
        const std::uint32_t *a_subset = t_.a.subset.data();
        for (; at.b < bs; ++at.b) {
            const std::uint64_t sb = t_.b.sum[at.b];
            const std::uint64_t x = (r - sb) & t_.residue_mask;
            const std::uint32_t j = at.inside ? at.a_next : t_.a.first[x];
            const std::uint32_t end = t_.a.first[x + 1];
            const auto high = static_cast<std::uint32_t>(std::uint64_t{t_.b.subset[at.b]} << t_.qa);
            std::size_t size = end - j;
            if (size > batch_ - made) {
                if (made > 0) {
                    at.a_next = j;
                    at.inside = true;
                    break;
                }
                size = batch_; // a class larger than a batch: a batch of it
                at.a_next = j + static_cast<std::uint32_t>(size);
                at.inside = true;
            } else {
                at.inside = false;
            }
            if (size <= width) {
                for (std::size_t w = 0; w < width; ++w) {
                    sum_[made + w] = sb + a_sum[j + w];
                    mask_[made + w] = high | a_subset[j + w];
                }
            } else {
                for (std::size_t w = 0; w < size; ++w) {
                    sum_[made + w] = sb + a_sum[j + w];
                    mask_[made + w] = high | a_subset[j + w];
                }
            }
            made += size;
            if (at.inside) {
                break;
            }
        }
        work_ += static_cast<double>(made + (at.b - from));
        return made;
    }

    // Chains each hash's sums; one to two chains a sum.
    void hash_left(std::size_t made)
    {
        hash_bits_ = std::clamp(static_cast<int>(std::bit_width(made)), 4, max_hash_bits_);
        const int filter_bits = hash_bits_ + filter_extra_bits;
        std::fill_n(head_.begin(), std::size_t{1} << hash_bits_, 0);
        std::fill_n(filter_.begin(), (std::size_t{1} << filter_bits) / 64, 0);
        for (std::size_t k = made; k-- > 0;) {
            const std::uint64_t h = mix(sum_[k]);
            const std::uint64_t f = h >> (64 - filter_bits);
            filter_[f >> 6] |= std::uint64_t{1} << (f & 63);
            std::uint32_t &head = head_[h >> (64 - hash_bits_)];
            next_[k] = head;
            head = static_cast<std::uint32_t>(k + 1);
        }
    }

    [[nodiscard]] bool may_hold(std::uint64_t need) const noexcept
    {
        const std::uint64_t f = mix(need) >> (64 - hash_bits_ - filter_extra_bits);
        return ((filter_[f >> 6] >> (f & 63)) & 1U) != 0;
    }

    // Every right half of residue `want` against the left sums. The right
    // halves go in the order of their sums' residues, so that the class of
    // each is read next to the one before.
    void stream_right(std::uint64_t want)
    {
        const int half = t_.qa + t_.qb;
        const bool in_mask_order = found_.ranking() == order::smallest;
        const std::uint64_t ds = t_.d.count;
        const std::uint64_t *c_sum = t_.c.sum.data();
        for (std::uint64_t d = 0; d < ds; ++d) {
            const std::uint64_t high = std::uint64_t{t_.d.subset[d]} << t_.qc;
            const std::uint64_t rest = target_ - t_.d.sum[d];
            const std::uint64_t y = (want - t_.d.sum[d]) & t_.residue_mask;
            const std::uint32_t j = t_.c.first[y];
            const std::uint32_t size = t_.c.first[y + 1] - j;
            if (size <= width) {
                unsigned candidates = 0;
                for (std::uint32_t w = 0; w < width; ++w) {
                    candidates |=
                        (static_cast<unsigned>(w < size) & static_cast<unsigned>(may_hold(rest - c_sum[j + w]))) << w;
                }
                for (; candidates != 0; candidates &= candidates - 1) {
                    const auto w = static_cast<std::uint32_t>(std::countr_zero(candidates));
                    look_up(high | t_.c.subset[j + w], rest - c_sum[j + w], half, in_mask_order);
                }
            } else {
                for (std::uint32_t w = 0; w < size; ++w) {
                    if (may_hold(rest - c_sum[j + w])) {
                        look_up(high | t_.c.subset[j + w], rest - c_sum[j + w], half, in_mask_order);
                    }
                }
            }
            work_ += size;
        }
        work_ += static_cast<double>(ds);
    }

    // The left sums equal to need, each completing right half `right`.
    void look_up(std::uint64_t right, std::uint64_t need, int half, bool in_mask_order)
    {
        if (right < right_floor_ || std::popcount(right) > found_.size_bound() ||
            (in_mask_order && (right << half) > found_.bound())) {
            return; // searched in mask order already, too many values, or above the answer
        }
        for (std::uint32_t k = head_[mix(need) >> (64 - hash_bits_)]; k != 0; k = next_[k - 1]) {
            if (sum_[k - 1] != need) {
                continue;
            }
            const std::uint64_t mask = (right << half) | mask_[k - 1];
            if (!p_.count && !found_.admits(mask)) {
                continue;
            }
            if (confirmed(p_, mask)) {
                found_.add(mask);
                ++hits_;
            }
        }
    }

    const problem &p_;
    const shared_tables &t_;
    std::size_t batch_;
    int max_hash_bits_;
    int hash_bits_ = 4;
    smallest_masks &found_;
    std::vector<std::uint64_t> sum_;
    std::vector<std::uint32_t> mask_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint64_t> filter_;
    std::uint64_t right_floor_;
    std::uint64_t target_;
    std::uint64_t hits_ = 0;
    double work_ = 0;
};

// The left sums of one residue, on average, and a batch that holds them
// with room for unevenness; its hash has about two slots a sum.
struct batch_shape {
    std::size_t batch;
    int hash_bits;
};

batch_shape shape_of(const std::array<int, 4> &quarter_sizes, int residue_bits) noexcept
{
    const int average_bits = std::max(0, quarter_sizes[0] + quarter_sizes[1] - residue_bits);
    const int batch_bits = std::clamp(average_bits + 1, 10, 26);
    return {std::size_t{1} << batch_bits, std::min(batch_bits + 1, 31)};
}

} // namespace

std::size_t quarters_table_bytes(const plan &pl) noexcept
{
    const batch_shape s = shape_of(pl.quarter_sizes, pl.residue_bits);
    const auto size = [](int bits) { return std::size_t{1} << bits; };
    const std::size_t shared = (size(pl.quarter_sizes[1]) + size(pl.quarter_sizes[3])) * sizeof(std::uint64_t) +
                               2 * (size(pl.residue_bits) + 1) * sizeof(std::uint32_t) +
                               (size(pl.quarter_sizes[0]) + size(pl.quarter_sizes[2]) + 2 * width) *
                                   (sizeof(std::uint64_t) + sizeof(std::uint32_t));
    return shared + static_cast<std::size_t>(pl.threads) * residue_join::bytes(s.batch, s.hash_bits);
}

engine_outcome run_quarters(const problem &p, const plan &pl, run_control &control)
{
    engine_outcome out;
    smallest_masks found(p.limit, p.ranking, !p.count, p.max_size);

    // First the masks below 2^ordered_bits, in mask order, under a control
    // of its own that reports its progress as the first part of the whole.
    plan ordered = pl;
    ordered.method = engine::mitm;
    ordered.range = mask_range{1, last_mask(pl.ordered_bits)};
    const std::function<void(double)> first_part = [&control](double f) {
        control.progress().report(f * ordered_share);
    };
    run_control ordered_control(control.stop(), first_part);
    const engine_outcome first = run_mitm(p, ordered, ordered_control);
    ordered_control.rethrow_failure();
    for (const std::uint64_t m : first.masks) {
        found.add(m);
    }
    out.work = first.work;
    out.table_bytes = first.table_bytes;
    out.count = first.count;
    if (!first.complete) {
        out.masks = found.take();
        out.proven_below = first.proven_below;
        return out;
    }
    const auto n = static_cast<int>(p.values.size());
    if (pl.ordered_bits >= n || (p.ranking == order::smallest && !p.count && first.masks.size() == p.limit)) {
        out.masks = found.take();
        out.complete = true;
        return out;
    }

    const shared_tables tables(p.values, pl);
    const batch_shape shape = shape_of(pl.quarter_sizes, pl.residue_bits);
    const std::uint64_t residues = std::uint64_t{1} << pl.residue_bits;
    // Residues go out a few at a time: enough that handing them out costs
    // nothing, few enough that threads end together.
    const std::uint64_t per_take =
        std::clamp<std::uint64_t>(residues / (static_cast<std::uint64_t>(pl.threads) * 256), 1, 64);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> settled{0};
    std::atomic<std::uint64_t> hits{0};
    std::atomic<bool> cut{false};
    std::vector<double> work(static_cast<std::size_t>(pl.threads), 0);
    const std::stop_token stop = control.stop();
    out.table_bytes = std::max(out.table_bytes, quarters_table_bytes(pl));

    on_threads(pl.threads, control, [&](int t) {
        residue_join join(p, tables, shape.batch, shape.hash_bits, pl.ordered_bits, found);
        for (;;) {
            const std::uint64_t r0 = next.fetch_add(per_take, std::memory_order_relaxed);
            if (r0 >= residues) {
                break;
            }
            const std::uint64_t r1 = std::min(residues, r0 + per_take);
            for (std::uint64_t r = r0; r < r1; ++r) {
                if (!join.search(r, stop)) {
                    cut.store(true, std::memory_order_relaxed);
                    break;
                }
            }
            if (cut.load(std::memory_order_relaxed)) {
                break;
            }
            const std::uint64_t done = settled.fetch_add(r1 - r0, std::memory_order_relaxed) + (r1 - r0);
            if (t == 0) {
                control.progress().report(ordered_share + (1 - ordered_share) * static_cast<double>(done) /
                                                              static_cast<double>(residues));
            }
        }
        hits.fetch_add(join.hits(), std::memory_order_relaxed);
        work[static_cast<std::size_t>(t)] = join.work();
    });

    for (const double w : work) {
        out.work += w;
    }
    out.masks = found.take();
    out.count = add_saturated(out.count, hits.load());
    out.complete = settled.load() == residues;
    // Residues settle in no mask order: what stands proven in mask order is
    // the part searched first.
    out.proven_below = std::uint64_t{1} << pl.ordered_bits;
    return out;
}

} // namespace zeroset::detail
