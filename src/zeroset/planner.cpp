// The planner: options checked against a table of rules, then each engine
// asked for its estimate.
#include "planner.hpp"

#include "engines.hpp"
#include "registry.hpp"
#include "space.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zeroset::detail {

std::string bytes_text(double bytes)
{
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int u = 0;
    while (bytes >= 1024 && u < 6) {
        bytes /= 1024;
        ++u;
    }
    std::string text = std::to_string(bytes);
    text.resize(text.find('.') + (u == 0 ? 0 : 2));
    return text + " " + units[u];
}

namespace {

// The sums of every subset of a run of values, modulo 2^64.
std::vector<std::uint64_t> all_sums(std::span<const std::int64_t> run)
{
    std::vector<std::uint64_t> sums(std::size_t{1} << run.size(), 0);
    for (std::size_t k = 1; k < sums.size(); ++k) {
        sums[k] = sums[k & (k - 1)] + static_cast<std::uint64_t>(run[static_cast<std::size_t>(std::countr_zero(k))]);
    }
    return sums;
}

// How many subsets of a run of values have each residue modulo 2^bits: a
// step a value, 2^bits additions each.
std::vector<double> by_residue(std::span<const std::uint64_t> run, int bits)
{
    const std::uint64_t low = (std::uint64_t{1} << bits) - 1;
    std::vector<double> count(std::size_t{1} << bits, 0);
    count[0] = 1;
    std::vector<double> before;
    for (const std::uint64_t v : run) {
        before = count;
        for (std::size_t x = 0; x < before.size(); ++x) {
            count[(x + v) & low] += before[x];
        }
    }
    return count;
}

// The values' sums of one quarter, counted by sum: an open table of twice
// their number, probed in turn.
class sum_counts {
  public:
    explicit sum_counts(std::span<const std::uint64_t> sums)
        : bits_(static_cast<int>(std::bit_width(sums.size()))), slots_(std::size_t{1} << bits_)
    {
        for (const std::uint64_t s : sums) {
            slot &at = find(s);
            at.sum = s;
            ++at.count;
        }
    }

    [[nodiscard]] std::uint64_t count(std::uint64_t s) const noexcept { return find(s).count; }

  private:
    struct slot {
        std::uint64_t sum = 0;
        std::uint64_t count = 0;
    };

    [[nodiscard]] std::size_t home(std::uint64_t s) const noexcept
    {
        return static_cast<std::size_t>((s * 0x9E37'79B9'7F4A'7C15ULL) >> (64 - bits_));
    }
    slot &find(std::uint64_t s) noexcept
    {
        std::size_t k = home(s);
        while (slots_[k].count != 0 && slots_[k].sum != s) {
            k = (k + 1) & (slots_.size() - 1);
        }
        return slots_[k];
    }
    [[nodiscard]] const slot &find(std::uint64_t s) const noexcept
    {
        std::size_t k = home(s);
        while (slots_[k].count != 0 && slots_[k].sum != s) {
            k = (k + 1) & (slots_.size() - 1);
        }
        return slots_[k];
    }

    int bits_;
    std::vector<slot> slots_;
};

// The pairs of a second and fourth quarter's subsets sampled, for a third
// quarter's sums each: a few million sums looked up at 64 values, and no
// more than the 2^(n/2) sums of a meet in the middle below 42, so that the
// plan of a small search never costs as much as the search.
int match_samples(int n, int third_quarter) noexcept
{
    return std::clamp(1 << std::max(0, std::min(21, n / 2) - third_quarter), 32, 4096);
}

// The tilt under which a subset, each value taken with probability
// 1 / (1 + e^(-theta v)), has the target for its mean sum: the subsets that
// add up to it are then common (the saddle point of the count). Returned as
// theta times the largest magnitude; 0 when no tilt reaches the target.
double tilt_towards(std::span<const std::int64_t> values, std::int64_t target)
{
    double largest = 0;
    for (const std::int64_t v : values) {
        largest = std::max(largest, std::abs(static_cast<double>(v)));
    }
    if (largest == 0) {
        return 0;
    }
    const auto mean = [&](double phi) {
        double m = 0;
        for (const std::int64_t v : values) {
            const double u = static_cast<double>(v) / largest;
            m += u / (1 + std::exp(-phi * u));
        }
        return m;
    };
    const double want = static_cast<double>(target) / largest;
    double lo = -64;
    double hi = 64;
    if (want <= mean(lo) || want >= mean(hi)) {
        return 0;
    }
    for (int step = 0; step < 60; ++step) {
        const double mid = (lo + hi) / 2;
        (mean(mid) < want ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// A subset of a quarter drawn under the tilt, and the probability of it.
struct drawn {
    std::uint64_t sum = 0;
    double chance = 1;
};

} // namespace

sums_facts facts_of_sums(std::span<const std::int64_t> values, std::int64_t target, int residue_bits, bool mixed,
                         bool count)
{
    sums_facts f;
    const std::size_t n = values.size();
    if (n < 8 || n > 64) {
        return f;
    }
    f.known = true;
    f.wide = mixed || sums_may_wrap(values, target);
    std::array<std::span<const std::int64_t>, 4> quarters;
    for (std::size_t i = 0, from = 0; i < 4; ++i) {
        const std::size_t size = (n + i) / 4;
        quarters.at(i) = values.subspan(from, size);
        from += size;
    }
    // The quarters engine searches the values divided by the power of two
    // they all share: its residues are of those.
    int twos = 63;
    for (const std::int64_t v : values) {
        twos = v == 0 || mixed ? twos : std::min(twos, std::countr_zero(static_cast<std::uint64_t>(v)));
    }
    twos = twos == 63 || mixed ? 0 : twos;
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> right;
    for (std::size_t k = 0; k < n; ++k) {
        (k < quarters[0].size() + quarters[1].size() ? left : right)
            .push_back(static_cast<std::uint64_t>(values[k] >> twos));
    }
    f.residue_bits = residue_bits;
    f.left = by_residue(left, residue_bits);
    f.right = by_residue(right, residue_bits);
    f.target_residue = static_cast<std::uint64_t>(target >> twos) & ((std::uint64_t{1} << residue_bits) - 1);
    if (!count && !f.wide) {
        return f;
    }

    // Matches: for pairs (b, d) drawn, the pairs (a, c) that complete the
    // target modulo 2^64, each draw weighed by its chance (half the draws
    // uniform, half under the tilt towards the target, so that neither a
    // target among the few subsets of the tail nor one of sums that wrap is
    // missed). The estimate of the count is unbiased; its draws are fixed.
    const std::vector<std::uint64_t> a = all_sums(quarters[0]);
    const std::vector<std::uint64_t> c = all_sums(quarters[2]);
    const sum_counts as(a);
    std::uint64_t seed = 0x2545'F491'4F6C'DD1DULL; // fixed: the same draws everywhere
    const auto next = [&seed] {
        seed += 0x9E37'79B9'7F4A'7C15ULL;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30U)) * 0xBF58'476D'1CE4'E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D0'49BB'1331'11EBULL;
        return z ^ (z >> 31U);
    };
    double largest = 0;
    for (const std::int64_t v : values) {
        largest = std::max(largest, std::abs(static_cast<double>(v)));
    }
    const double phi = f.wide ? 0 : tilt_towards(values, target);
    // Each value's chance of being taken under the tilt.
    const auto taken = [&](std::int64_t v) {
        return largest == 0 ? 0.5 : 1 / (1 + std::exp(-phi * static_cast<double>(v) / largest));
    };
    std::vector<double> taken_chance;
    taken_chance.reserve(n);
    for (const std::int64_t v : values) {
        taken_chance.push_back(taken(v));
    }
    // A draw of quarter q, uniform or tilted; its chances under both.
    const auto draw = [&](std::span<const std::int64_t> q, bool tilted, double &uniform_chance) {
        drawn d;
        uniform_chance = std::ldexp(1.0, -static_cast<int>(q.size()));
        const auto first = static_cast<std::size_t>(q.data() - values.data());
        for (std::size_t k = 0; k < q.size(); ++k) {
            const std::int64_t v = q[k];
            const double p = taken_chance[first + k];
            const double u = static_cast<double>(next() >> 11U) * 0x1p-53;
            const bool in = tilted ? u < p : u < 0.5;
            d.sum += in ? static_cast<std::uint64_t>(v) : 0;
            d.chance *= in ? p : 1 - p;
        }
        return d;
    };
    const int samples = match_samples(static_cast<int>(n), static_cast<int>(quarters[2].size()));
    double estimate = 0;
    for (int s = 0; s < samples; ++s) {
        const bool tilted = phi != 0 && (s & 1) != 0;
        double ub = 0;
        double ud = 0;
        const drawn b = draw(quarters[1], tilted, ub);
        const drawn d = draw(quarters[3], tilted, ud);
        const double chance = phi == 0 ? ub * ud : (ub * ud + b.chance * d.chance) / 2;
        const std::uint64_t rest = static_cast<std::uint64_t>(target) - b.sum - d.sum;
        double hits = 0;
        for (const std::uint64_t sc : c) {
            hits += static_cast<double>(as.count(rest - sc));
        }
        estimate += hits / chance;
    }
    f.matches = estimate / samples;
    return f;
}

namespace {

using facts = rule_facts;

bool asks(const facts &f, engine e) noexcept
{
    return f.opts.method == e;
}

std::string budget_text(const facts &f)
{
    return "the memory budget of " + bytes_text(static_cast<double>(f.budget));
}

std::string dp_need(const facts &f)
{
    return f.dp_bytes == std::numeric_limits<std::uint64_t>::max() ? std::string("more than 2^64 bytes")
                                                                   : bytes_text(static_cast<double>(f.dp_bytes));
}

std::string mitm_need(const facts &f)
{
    return bytes_text(static_cast<double>(mitm_table_bytes(0, f.threads)));
}

// With a bound, the search by size must reach it: "none" then says that no
// subset of up to max_size values adds up.
std::string short_of_bound(const facts &f)
{
    return "the tables of the search by size for subsets of " + std::to_string(f.next_size) + " values do not fit " +
           budget_text(f) + ", and the bound of " + std::to_string(f.opts.max_size) +
           " values asks for them; raise the memory budget or lower the bound";
}

constexpr auto invalid = error_kind::invalid_options;
constexpr auto no_plan = error_kind::no_plan;

const rule input_table[] = {
    {[](const facts &f) { return f.opts.limit == 0 || f.opts.limit > max_limit; },
     [](const facts &f) {
         return "limit must be 1 to " + std::to_string(max_limit) + ", not " + std::to_string(f.opts.limit);
     },
     invalid, "limit"},
    {[](const facts &f) { return f.opts.part.of == 0 || f.opts.part.part == 0 || f.opts.part.part > f.opts.part.of; },
     [](const facts &f) {
         return "shard " + std::to_string(f.opts.part.part) + " of " + std::to_string(f.opts.part.of) +
                " does not exist: the part must lie between 1 and the number of parts";
     },
     invalid, "part"},
    {[](const facts &f) { return !(f.opts.time_limit >= 0) || std::isinf(f.opts.time_limit); },
     [](const facts &f) {
         return "the time limit must be a number of seconds, 0 for none, not " + std::to_string(f.opts.time_limit);
     },
     invalid, "time_limit"},
    {[](const facts &f) { return f.values.size() > 64 && f.opts.resume_from > 1; },
     [](const facts &f) {
         return "a resume point is a mask, which exists only for at most 64 values, not " +
                std::to_string(f.values.size());
     },
     invalid, "resume_from"},
    {[](const facts &f) { return f.opts.threads < 0 || f.opts.threads > max_threads; },
     [](const facts &f) {
         return "threads must be 0 (every hardware thread) to " + std::to_string(max_threads) + ", not " +
                std::to_string(f.opts.threads);
     },
     invalid, "threads"},
};

const rule option_table[] = {
    // One past the last mask is where a finished search stands; a point
    // beyond it was never a resume point of this space.
    {[](const facts &f) {
         return f.n <= 64 && !f.range.empty() && f.opts.resume_from > f.range.last &&
                f.opts.resume_from - f.range.last > 1;
     },
     [](const facts &f) {
         return "the resume point " + std::to_string(f.opts.resume_from) + " lies past the end of the " +
                (f.opts.part.of == 1 ? std::string("space, whose last mask is ")
                                     : "shard's range, whose last mask is ") +
                std::to_string(f.range.last);
     },
     invalid, "resume_from"},
    {[](const facts &f) { return asks(f, engine::mitm) && f.n > 64; },
     [](const facts &f) {
         return "the mitm engine takes at most 64 values, not " + std::to_string(f.values.size()) +
                "; use dp (values of bounded span) or auto";
     },
     invalid},
    {[](const facts &f) { return asks(f, engine::quarters) && f.values.size() > max_quarters_values; },
     [](const facts &f) {
         return "the quarters engine takes at most " + std::to_string(max_quarters_values) + " values, not " +
                std::to_string(f.values.size()) + "; use dp (values of bounded span), ksum or auto";
     },
     invalid},
    {[](const facts &f) { return asks(f, engine::quarters) && (f.opts.resume_from > 1 || f.opts.ranges.next); },
     [](const facts &) -> std::string {
         return "the quarters engine searches a residue at a time, not in mask order: it takes no resume mask "
                "and no ranges of masks (resume it by residue)";
     },
     invalid},
    {[](const facts &f) { return f.opts.resume_residue && !asks(f, engine::quarters) && !f.by_residue; },
     [](const facts &) -> std::string {
         return "a resume point by residue is the quarters engine's; ask for quarters with it";
     },
     invalid},
    {[](const facts &f) { return f.opts.residues.next && !asks(f, engine::quarters); },
     [](const facts &) -> std::string {
         return "ranges of residues handed out by the caller are the quarters engine's; ask for quarters with them";
     },
     invalid},
    {[](const facts &f) { return f.opts.residues.next && f.opts.part.of != 1; },
     [](const facts &) -> std::string {
         return "ranges of residues handed out by the caller take the place of a part: no shard with them";
     },
     invalid},
    {[](const facts &f) { return asks(f, engine::dp) && !f.whole; },
     [](const facts &) -> std::string {
         return "the dp engine searches the whole space at once: it takes no shard, no resume point and no "
                "ranges to search";
     },
     invalid},
    {[](const facts &f) { return f.opts.max_size != 0 && f.opts.ranking != order::fewest; },
     [](const facts &) -> std::string { return "a bound on the number of values goes with the fewest order"; },
     invalid},
    {[](const facts &f) { return asks(f, engine::ksum) && f.opts.ranking != order::fewest; },
     [](const facts &) -> std::string { return "the ksum engine searches by size: it gives the fewest order only"; },
     invalid},
    {[](const facts &f) { return f.opts.resume_at && f.opts.count && f.opts.resume_at->top > 0; },
     [](const facts &f) {
         return "a count by size covers whole sizes: resume it at the start of a size (" +
                std::to_string(f.opts.resume_at->size) + ":0), where a stopped count stands";
     },
     invalid},
    {[](const facts &f) { return f.opts.resume_at && !asks(f, engine::ksum); },
     [](const facts &) -> std::string { return "a resume point by size is the ksum engine's; ask for ksum with it"; },
     invalid},
    {[](const facts &f) { return asks(f, engine::ksum) && !f.whole; },
     [](const facts &) -> std::string {
         return "the ksum engine searches by size, not by mask: it takes no shard, no resume mask and no "
                "ranges to search (resume it by size)";
     },
     invalid},
    {[](const facts &f) { return f.opts.ranges.next && (f.opts.ranking != order::smallest || f.opts.count); },
     [](const facts &) -> std::string {
         return "ranges handed out by the caller are settled in mask order: they take neither the fewest order "
                "nor counting";
     },
     invalid},
    {[](const facts &f) { return !asks(f, engine::quarters) && !f.by_residue && f.n > 64 && !f.whole; },
     [](const facts &f) {
         return "shards cut the space of masks, which exists only for at most 64 values, not " +
                std::to_string(f.values.size());
     },
     invalid},
    // A tolerance goes through the differences in turn, each a search of
    // its own: a proven point of one is none of the whole, and the fewest
    // size of one difference is not that of another.
    {[](const facts &f) { return f.opts.tolerance && (!f.whole || f.opts.resume_at || f.opts.resume_residue); },
     [](const facts &) -> std::string {
         return "a tolerance searches the sums near the target one after another: it takes no shard, no resume "
                "point and no ranges to search";
     },
     invalid, "tolerance"},
    {[](const facts &f) { return f.opts.tolerance && f.opts.count && f.opts.ranking == order::fewest; },
     [](const facts &) -> std::string {
         return "a count in the fewest order is of the answer's size, which differs from one sum near the target "
                "to the next: count with a tolerance in the smallest order";
     },
     invalid, "tolerance"},
    {[](const facts &f) {
         if (!f.opts.tolerance) {
             return false;
         }
         const auto lowest = static_cast<wide_int>(f.target) - static_cast<wide_int>(f.opts.tolerance->below);
         const auto highest = static_cast<wide_int>(f.target) + static_cast<wide_int>(f.opts.tolerance->above);
         return lowest < std::numeric_limits<std::int64_t>::min() || highest > std::numeric_limits<std::int64_t>::max();
     },
     [](const facts &) -> std::string {
         return "the tolerance reaches sums beyond 64-bit integers from the target: lower it";
     },
     invalid, "tolerance"},
    // A count in the fewest order is of the answer's size, which dp does
    // not keep apart from the others.
    {[](const facts &f) { return asks(f, engine::dp) && f.opts.count && f.opts.ranking == order::fewest; },
     [](const facts &) -> std::string {
         return "the dp engine counts the subsets of every size together, and a count in the fewest order is of "
                "the subsets of the fewest size: use mitm, quarters, ksum or auto";
     },
     invalid},
    {[](const facts &f) { return asks(f, engine::lattice) && !f.whole; },
     [](const facts &) -> std::string {
         return "the lattice engine enumerates the short vectors of a lattice, not masks in order: it takes no "
                "shard, no resume point and no ranges to search";
     },
     invalid},
    {[](const facts &f) { return asks(f, engine::lattice) && f.components.size() < 2; },
     [](const facts &) -> std::string {
         return "the lattice engine solves values of several components as one system: give two columns or more "
                "(one column of values is too dense for it); use mitm, quarters, ksum or auto";
     },
     invalid},
    // Components whose spans cannot be encoded in one value are mixed
    // modulo 2^64, and mixed sums have no span for a table to hold.
    {[](const facts &f) { return asks(f, engine::dp) && f.mixed; },
     [](const facts &) -> std::string {
         return "the dp engine needs the components encoded exactly in one value, and the spans of their sums "
                "multiply past 2^62: use mitm, quarters, ksum or auto";
     },
     no_plan},
};

const rule quarters_table[] = {
    {[](const facts &f) {
         const residue_range &r = f.quarters.p.residues;
         return f.opts.resume_residue && (*f.opts.resume_residue < r.first || *f.opts.resume_residue > r.last + 1);
     },
     [](const facts &f) {
         const residue_range &r = f.quarters.p.residues;
         return "the resume residue " + std::to_string(*f.opts.resume_residue) + " lies outside this part's " +
                std::to_string(r.first) + " to " + std::to_string(r.last + 1) +
                " (one past its last residue: nothing left)";
     },
     invalid, "resume_residue"},
    {[](const facts &f) { return f.values.size() < 8; },
     [](const facts &f) {
         return "the quarters engine takes at least 8 values, not " + std::to_string(f.values.size());
     },
     invalid},
    {[](const facts &f) { return !f.quarters.fits; },
     [](const facts &f) {
         return "the quarters engine needs " + bytes_text(static_cast<double>(f.quarters.p.table_bytes)) +
                " of tables, beyond " + budget_text(f) + "; raise the memory budget";
     },
     no_plan},
};

// Read when the engine asked for, or every engine, found no plan in the
// budget, or the search by size falls short of its bound.
const rule budget_table[] = {
    {[](const facts &f) { return asks(f, engine::ksum) && f.no_size_fits && !f.covers; },
     [](const facts &f) {
         return "the ksum engine cannot hold even the table of its first size within " + budget_text(f) +
                "; raise the memory budget";
     },
     no_plan},
    {[](const facts &f) { return f.by_size_only && f.opts.max_size != 0 && !f.covers; }, short_of_bound, no_plan},
    {[](const facts &f) { return f.nothing_fits && asks(f, engine::mitm); },
     [](const facts &f) {
         return "the mitm engine needs at least " + mitm_need(f) + " of tables, beyond " + budget_text(f) +
                "; raise the memory budget";
     },
     no_plan},
    {[](const facts &f) { return f.nothing_fits && asks(f, engine::dp); },
     [](const facts &f) {
         return "the dp engine needs " + dp_need(f) + " for these values (they span " +
                "a wide range of sums), beyond " + budget_text(f) + "; raise the memory budget or use mitm";
     },
     no_plan},
    {[](const facts &f) { return f.nothing_fits && f.n > 64; },
     [](const facts &f) {
         return std::to_string(f.values.size()) + " values are too many for mitm (at most 64), and dp needs " +
                dp_need(f) + " for the span of their sums, beyond " + budget_text(f) +
                "; raise the memory budget or use values of a smaller span";
     },
     no_plan},
    {[](const facts &f) { return f.nothing_fits; },
     [](const facts &f) {
         return "no plan fits " + budget_text(f) + ": mitm needs at least " + mitm_need(f) + " and dp " + dp_need(f) +
                "; raise the memory budget";
     },
     no_plan},
};

// Throws the message of the first rule of the table that refuses.
void refuse(std::span<const rule> table, const facts &f, const rule **refused)
{
    for (const rule &r : table) {
        if (r.refuses(f)) {
            if (refused != nullptr) {
                *refused = &r;
            }
            throw error(r.says(f), r.kind, r.option == nullptr ? std::string() : std::string(r.option));
        }
    }
}

// Whether the automatic plan of a shard, or of a search resumed at a
// residue, cuts the quarters' residues: where the whole search would take
// quarters. Every process of a sharded search decides alike, so the choice
// is made on the input and the options alone: the threads and the budget of
// the machine (every hardware thread, half of its memory) are replaced by
// one thread and a nominal budget.
bool takes_residues(std::span<const std::int64_t> values, std::int64_t target, const options &opts, bool mixed)
{
    if (opts.method != engine::automatic || (opts.part.of == 1 && !opts.resume_residue) || opts.resume_from > 1 ||
        opts.ranges.next || opts.resume_at || opts.tolerance || values.size() < 8 ||
        values.size() > max_quarters_values) {
        return false;
    }
    constexpr std::size_t nominal_budget = std::size_t{8} << 30;
    options whole = opts;
    whole.part = shard{1, 1};
    whole.resume_residue.reset();
    whole.threads = opts.threads == 0 ? 1 : opts.threads;
    whole.memory_budget = opts.memory_budget == 0 ? nominal_budget : opts.memory_budget;
    try {
        return choose(values, target, whole, nullptr, mixed).method == engine::quarters;
    } catch (const error &) {
        return false; // the shard's own plan says why
    }
}

int thread_count(const options &opts)
{
    if (opts.threads > 0) {
        return opts.threads;
    }
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, static_cast<unsigned>(max_threads)));
}

} // namespace

const std::span<const rule> input_rules = input_table;
const std::span<const rule> option_rules = option_table;
const std::span<const rule> quarters_rules = quarters_table;
const std::span<const rule> budget_rules = budget_table;

plan choose(std::span<const std::int64_t> values, std::int64_t target, const options &opts, const rule **refused,
            bool mixed, const mixed_components *components)
{
    facts f(values, target, opts);
    f.mixed = mixed;
    if (components != nullptr) {
        f.components = components->columns;
        f.component_targets = components->targets;
    }
    refuse(input_rules, f, refused);
    f.threads = thread_count(opts);
    f.sums = facts_of_sums(values, target, quarters_residue_bits(static_cast<int>(values.size())), mixed, opts.count);
    f.budget = opts.memory_budget == 0 ? default_memory_budget() : opts.memory_budget;
    f.n = values.size() > 64 ? 65 : static_cast<int>(values.size());
    f.whole = opts.part.of == 1 && opts.resume_from <= 1 && !opts.ranges.next && !opts.residues.next;
    if (f.n <= 64) {
        f.range = shard_range(f.n, opts.part);
    }
    f.by_residue = takes_residues(values, target, opts, mixed);
    refuse(option_rules, f, refused);
    if (f.n <= 64) {
        f.range.first = std::max(f.range.first, opts.resume_from);
    }

    if (opts.method == engine::quarters || f.by_residue) {
        f.quarters = room_of(engine::quarters).estimate(f);
        refuse(quarters_rules, f, refused);
        return f.quarters.p;
    }

    // By size: every size it would try within the budget, cheapest first.
    const bool any = opts.method == engine::automatic;
    candidate by_size;
    by_size.p.method = engine::ksum;
    if (f.whole && opts.ranking == order::fewest && (opts.method == engine::ksum || any)) {
        by_size = room_of(engine::ksum).estimate(f);
    }
    const std::vector<plan::size_cost> &sizes = by_size.p.sizes;
    const std::size_t from_size = opts.resume_at ? opts.resume_at->size : 1;
    const std::size_t last_size = std::min(values.size(), opts.max_size == 0 ? values.size() : opts.max_size);
    f.covers = from_size > last_size || (!sizes.empty() && sizes.back().size >= last_size);
    f.next_size = sizes.empty() ? from_size : sizes.back().size + 1;
    f.no_size_fits = sizes.empty();
    if (opts.method == engine::ksum) {
        f.by_size_only = true;
        refuse(budget_rules, f, refused);
        return by_size.p;
    }

    // The engine asked for, or each exhaustive one that takes the request:
    // the cheapest that fits, the first among equals.
    const bool count_by_size = opts.count && opts.ranking == order::fewest;
    candidate best;
    bool asked = false;
    for (const engine_room *room : engine_rooms()) {
        const support s = room->supports();
        const bool takes = room->id() == opts.method ||
                           (any && !s.by_size && values.size() >= s.fewest_values && values.size() <= s.most_values &&
                            (f.whole || s.resume == cursor::mask) && (s.count_fewest || !count_by_size));
        if (!takes) {
            continue;
        }
        candidate c = room->estimate(f);
        if (room->id() == engine::dp) {
            f.dp_bytes = c.bytes_needed;
        }
        if (!asked || (c.fits && (!best.fits || c.p.estimated_seconds < best.p.estimated_seconds))) {
            best = std::move(c);
            asked = true;
        }
    }
    if (!sizes.empty()) {
        // With a bound on the size that it covers, or with nothing else that
        // fits, by size is the plan when cheaper. Otherwise it goes first for
        // the sizes that cost little beside the exhaustive plan, which then
        // follows only if they hold no answer.
        if (!best.fits) {
            f.by_size_only = true;
            refuse(budget_rules, f, refused);
            return by_size.p;
        }
        if (f.covers && by_size.p.estimated_seconds <= best.p.estimated_seconds) {
            return by_size.p;
        }
        double spent = 0;
        for (const plan::size_cost &c : sizes) {
            spent += c.estimated_seconds;
            if (spent > best.p.estimated_seconds / 8) {
                break;
            }
            best.p.sizes.push_back(c);
            best.p.table_bytes = std::max(best.p.table_bytes, c.table_bytes);
        }
    }
    if (best.fits) {
        return best.p;
    }
    f.nothing_fits = true;
    refuse(budget_rules, f, refused);
    return best.p; // not reached: the last rule holds
}

} // namespace zeroset::detail
