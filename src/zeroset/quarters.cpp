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

// The subsets of a run ordered by their sum's residue modulo 2^bits, those
// of one residue in increasing order: where a residue's subsets begin, and
// each one's sum and subset.
struct by_residue {
    std::vector<std::uint32_t> first; // 2^bits + 1
    std::vector<std::uint64_t> sum;
    std::vector<std::uint32_t> subset;

    by_residue(std::span<const std::uint64_t> sums, int bits)
        : first((std::size_t{1} << bits) + 1, 0), sum(sums.size()), subset(sums.size())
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
    std::vector<std::uint64_t> b_sums;
    std::vector<std::uint64_t> d_sums;
    by_residue a;
    by_residue c;

    shared_tables(std::span<const std::int64_t> v, const plan &pl)
        : qa(pl.quarter_sizes[0]), qb(pl.quarter_sizes[1]), qc(pl.quarter_sizes[2]), qd(pl.quarter_sizes[3]),
          m(pl.residue_bits), residue_mask((std::uint64_t{1} << pl.residue_bits) - 1),
          b_sums(subset_sums(quarter(v, pl, 1))), d_sums(subset_sums(quarter(v, pl, 3))),
          a(subset_sums(quarter(v, pl, 0)), pl.residue_bits), c(subset_sums(quarter(v, pl, 2)), pl.residue_bits)
    {
    }

    [[nodiscard]] std::size_t bytes() const noexcept
    {
        return (b_sums.size() + d_sums.size()) * sizeof(std::uint64_t) + a.bytes() + c.bytes();
    }
};

// The share of the progress that the ordered first pass takes: its plan
// keeps it to a sixteenth of the work or less.
constexpr double ordered_share = 0.05;

// One thread's room: a batch of left sums of one residue, then the same
// hashed by sum, and the hash's directory.
class residue_join {
  public:
    residue_join(const problem &p, const shared_tables &t, std::size_t batch, int hash_bits, int ordered_bits,
                 smallest_masks &found)
        : p_(p), t_(t), batch_(batch), hash_bits_(hash_bits), found_(found), made_sum_(batch), made_mask_(batch),
          sum_(batch), mask_(batch), head_((std::size_t{1} << hash_bits) + 1),
          right_floor_(std::uint64_t{1} << (ordered_bits - t.qa - t.qb)), target_(static_cast<std::uint64_t>(p.target))
    {
    }

    // Searches residue r; false when a stop request cut it short.
    bool search(std::uint64_t r, const std::stop_token &stop)
    {
        left_position at;
        while (at.b < t_.b_sums.size()) {
            if (stop.stop_requested()) {
                return false;
            }
            const std::size_t made = make_left(r, at);
            if (made == 0) {
                break;
            }
            hash_left(made);
            if (!stream_right((target_ - r) & t_.residue_mask)) {
                break; // every later right half is above the answer
            }
        }
        return true;
    }

    [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
    [[nodiscard]] double work() const noexcept { return work_; }

    static std::size_t bytes(std::size_t batch, int hash_bits) noexcept
    {
        return batch * 2 * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
               ((std::size_t{1} << hash_bits) + 1) * sizeof(std::uint32_t);
    }

  private:
    [[nodiscard]] std::uint32_t hash(std::uint64_t s) const noexcept
    {
        // Fibonacci hashing: the sums of one residue share their low bits.
        return static_cast<std::uint32_t>((s * 0x9E37'79B9'7F4A'7C15ULL) >> (64 - hash_bits_));
    }

    // The left sums of residue r from `at` on, up to a batch, in increasing
    // order of their left masks (b, then a); their number.
    std::size_t make_left(std::uint64_t r, left_position &at)
    {
        std::size_t made = 0;
        const std::uint64_t bs = t_.b_sums.size();
        for (; at.b < bs; ++at.b) {
            const std::uint64_t sb = t_.b_sums[at.b];
            const std::uint64_t x = (r - sb) & t_.residue_mask;
            std::uint32_t j = at.inside ? at.a_next : t_.a.first[x];
            const std::uint32_t end = t_.a.first[x + 1];
            const std::uint64_t high = at.b << t_.qa;
            for (; j < end; ++j) {
                if (made == batch_) {
                    at.a_next = j;
                    at.inside = true;
                    work_ += static_cast<double>(made);
                    return made;
                }
                made_sum_[made] = sb + t_.a.sum[j];
                made_mask_[made] = static_cast<std::uint32_t>(high | t_.a.subset[j]);
                ++made;
            }
            at.inside = false;
        }
        work_ += static_cast<double>(made + bs);
        return made;
    }

    // A stable counting sort by hash: the left sums of one hash stay in
    // increasing order of their masks.
    void hash_left(std::size_t made)
    {
        std::fill(head_.begin(), head_.end(), 0);
        for (std::size_t k = 0; k < made; ++k) {
            ++head_[hash(made_sum_[k]) + 1];
        }
        for (std::size_t h = 1; h < head_.size(); ++h) {
            head_[h] += head_[h - 1];
        }
        for (std::size_t k = 0; k < made; ++k) {
            const std::uint32_t at = head_[hash(made_sum_[k])]++;
            sum_[at] = made_sum_[k];
            mask_[at] = made_mask_[k];
        }
        // The scatter moved each start to the next one's: shift them back.
        for (std::size_t h = head_.size() - 1; h > 0; --h) {
            head_[h] = head_[h - 1];
        }
        head_[0] = 0;
    }

    // Every right half of residue `want` against the hashed left sums, in
    // increasing order of right masks; false once every later right half
    // lies above the answer (smallest order).
    bool stream_right(std::uint64_t want)
    {
        const int half = t_.qa + t_.qb;
        const bool in_mask_order = found_.ranking() == order::smallest;
        const std::uint64_t ds = t_.d_sums.size();
        std::uint64_t streamed = 0;
        for (std::uint64_t d = 0; d < ds; ++d) {
            const std::uint64_t sd = t_.d_sums[d];
            const std::uint64_t y = (want - sd) & t_.residue_mask;
            const std::uint32_t end = t_.c.first[y + 1];
            for (std::uint32_t j = t_.c.first[y]; j < end; ++j) {
                const std::uint64_t right = (d << t_.qc) | t_.c.subset[j];
                if (right < right_floor_) {
                    continue; // searched in mask order already
                }
                if (in_mask_order && (right << half) > found_.bound()) {
                    work_ += static_cast<double>(streamed + d);
                    return false;
                }
                ++streamed;
                if (std::popcount(right) > found_.size_bound()) {
                    continue;
                }
                const std::uint64_t need = target_ - sd - t_.c.sum[j];
                const std::uint32_t h = hash(need);
                for (std::uint32_t k = head_[h]; k < head_[h + 1]; ++k) {
                    if (sum_[k] != need) {
                        continue;
                    }
                    const std::uint64_t mask = (right << half) | mask_[k];
                    if (!p_.count && !found_.admits(mask)) {
                        if (in_mask_order) {
                            break; // and so would every later left half
                        }
                        continue;
                    }
                    if (confirmed(p_, mask)) {
                        found_.add(mask);
                        ++hits_;
                    }
                }
            }
        }
        work_ += static_cast<double>(streamed + ds);
        return true;
    }

    const problem &p_;
    const shared_tables &t_;
    std::size_t batch_;
    int hash_bits_;
    smallest_masks &found_;
    std::vector<std::uint64_t> made_sum_;
    std::vector<std::uint32_t> made_mask_;
    std::vector<std::uint64_t> sum_;
    std::vector<std::uint32_t> mask_;
    std::vector<std::uint32_t> head_;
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
    const int batch_bits = std::clamp(average_bits + 2, 10, 26);
    return {std::size_t{1} << batch_bits, std::min(batch_bits + 1, 31)};
}

} // namespace

std::size_t quarters_table_bytes(const plan &pl) noexcept
{
    const batch_shape s = shape_of(pl.quarter_sizes, pl.residue_bits);
    const auto size = [](int bits) { return std::size_t{1} << bits; };
    const std::size_t shared =
        (size(pl.quarter_sizes[1]) + size(pl.quarter_sizes[3])) * sizeof(std::uint64_t) +
        2 * (size(pl.residue_bits) + 1) * sizeof(std::uint32_t) +
        (size(pl.quarter_sizes[0]) + size(pl.quarter_sizes[2])) * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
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
