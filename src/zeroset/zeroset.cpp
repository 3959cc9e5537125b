// The front of the library: input and option checks, the ordered space, the
// planner, and the result that find assembles from an engine's outcome.
#include "engines.hpp"
#include "space.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zeroset {

namespace {

// Costs measured on the development machine (release build, one thread), in
// seconds per unit of work: tabling one low sum (two walks, the scatter and
// the ordering, page faults included), one lookup of a high mask, one dp
// word or cell, one low part of a search by size and one lookup of it.
// Threads share the memory bus: past the first, each adds only part of one
// thread's speed. The planner compares engines with these figures and
// reports its estimate with them; bench-zeroset prints each estimate beside
// the time measured. The meet in the middle's two are fitted to its worst
// cases of 44 to 60 values on all 15 threads, where it is memory-bound: its
// estimate on one thread is then about a fifth too low.
constexpr double seconds_per_table_entry = 21e-9;
constexpr double seconds_per_lookup = 17e-9;
constexpr double seconds_per_dp_word = 4e-9;
constexpr double seconds_per_dp_cell = 1e-9;
constexpr double seconds_per_part = 80e-9;
constexpr double seconds_per_part_lookup = 1.5e-9;
// The quarters engine's: a class of a quarter visited, a left sum made and
// chained, a right sum filtered (fitted to its worst cases of 48 to 64
// values on all 15 threads), and the start of a thread with its room, which
// is most of its time below 44 values.
constexpr double seconds_per_quarters_thread = 50e-6;
constexpr double seconds_per_class_visit = 1e-9;
constexpr double seconds_per_left_sum = 3e-9;
constexpr double seconds_per_right_sum = 3e-9;
constexpr double share_of_each_further_thread = 0.4;

double effective_threads(int threads) noexcept
{
    return 1 + share_of_each_further_thread * static_cast<double>(threads - 1);
}

// Tables stay at or below 2^32 entries, so low masks fit 32 bits.
constexpr int max_low_bits = 32;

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

int thread_count(const options &opts)
{
    if (opts.threads < 0 || opts.threads > max_threads) {
        throw error("threads must be 0 (every hardware thread) to " + std::to_string(max_threads) + ", not " +
                        std::to_string(opts.threads),
                    error_kind::invalid_options);
    }
    if (opts.threads > 0) {
        return opts.threads;
    }
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, static_cast<unsigned>(max_threads)));
}

void check_input(std::span<const std::int64_t> values, const options &opts)
{
    if (opts.limit == 0 || opts.limit > max_limit) {
        throw error("limit must be 1 to " + std::to_string(max_limit) + ", not " + std::to_string(opts.limit),
                    error_kind::invalid_options);
    }
    if (opts.part.of == 0 || opts.part.part == 0 || opts.part.part > opts.part.of) {
        throw error("shard " + std::to_string(opts.part.part) + " of " + std::to_string(opts.part.of) +
                        " does not exist: the part must lie between 1 and the number of parts",
                    error_kind::invalid_options);
    }
    if (!(opts.time_limit >= 0) || std::isinf(opts.time_limit)) {
        throw error("the time limit must be a number of seconds, 0 for none, not " + std::to_string(opts.time_limit),
                    error_kind::invalid_options);
    }
    if (values.size() > 64 && opts.resume_from > 1) {
        throw error("a resume point is a mask, which exists only for at most 64 values, not " +
                        std::to_string(values.size()),
                    error_kind::invalid_options);
    }
}

struct candidate {
    plan p;
    bool fits = false;
};

// Work, in sums, that makes a further thread worth starting: starting one
// costs about as much as a few thousand sums, and a small search would spend
// more time starting every hardware thread than searching.
constexpr double sums_per_started_thread = 65536;

// threads: what the caller asked for; `adapt` when that was the default of
// every hardware thread, which a small search does not need.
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
    const mask_range all{1, std::uint64_t{1} << q.residue_bits};
    const mask_range mine = detail::split_range(all, part.of, part.part - 1);
    q.residues = residue_range{mine.first - 1, mine.last - 1};
    const double share = mine.size() / all.size();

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
    q.table_bytes = detail::quarters_table_bytes(q);
    if (part.part == 1) {
        const candidate ordered =
            plan_mitm(q.ordered_bits, threads, adapt, budget, mask_range{1, detail::last_mask(q.ordered_bits)});
        if (!ordered.fits) {
            return c;
        }
        q.low_bits = ordered.p.low_bits;
        q.high_bits = q.ordered_bits - ordered.p.low_bits;
        q.threads = std::max(q.threads, ordered.p.threads);
        q.work += ordered.p.work;
        q.estimated_seconds += ordered.p.estimated_seconds;
        q.table_bytes =
            std::max(detail::quarters_table_bytes(q), detail::mitm_table_bytes(ordered.p.low_bits, q.threads));
    }
    q.range = n <= 64 && part.of == 1 ? mask_range{1, detail::last_mask(n)} : mask_range{1, 0};
    c.fits = q.table_bytes <= budget;
    return c;
}

// Rows are filled by every thread in parts, meeting between rows: a thread
// is worth its start and its waits at some thousands of words a row.
constexpr double dp_words_per_thread_and_row = 4096;

candidate plan_dp(std::span<const std::int64_t> values, std::int64_t target, const options &opts, int threads,
                  std::size_t budget, std::uint64_t &bytes_needed)
{
    candidate c;
    const detail::dp_size size = detail::dp_table_size(values, target, opts.ranking, opts.count);
    bytes_needed = size.fits ? size.bytes : std::numeric_limits<std::uint64_t>::max();
    if (!size.fits || bytes_needed > budget) {
        return c;
    }
    // Held at 2^64 - 1: the magnitudes of a few values near the limits
    // already add up past 64 bits.
    std::uint64_t span = 0;
    for (const std::int64_t v : values) {
        span = detail::add_saturated(span, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    }
    c.fits = true;
    c.p.method = engine::dp;
    const double per_row = static_cast<double>(size.words + size.cells) / static_cast<double>(values.size() + 1);
    c.p.threads =
        opts.threads != 0
            ? threads
            : static_cast<int>(std::clamp(per_row / dp_words_per_thread_and_row, 1.0, static_cast<double>(threads)));
    c.p.dp_span = detail::add_saturated(span, 1);
    c.p.table_bytes = static_cast<std::size_t>(bytes_needed);
    c.p.work = static_cast<double>(size.words + size.cells);
    c.p.estimated_seconds = (static_cast<double>(size.words) * seconds_per_dp_word +
                             static_cast<double>(size.cells) * seconds_per_dp_cell) /
                            effective_threads(c.p.threads);
    return c;
}

plan choose(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    check_input(values, opts);
    const int threads = thread_count(opts);
    const std::size_t budget = opts.memory_budget == 0 ? default_memory_budget() : opts.memory_budget;
    const int n = values.size() > 64 ? 65 : static_cast<int>(values.size());
    const bool whole = opts.part.of == 1 && opts.resume_from <= 1 && !opts.ranges.next;

    mask_range range{1, 0};
    if (n <= 64) {
        range = shard_range(n, opts.part);
        // One past the last mask is where a finished search stands; a point
        // beyond it was never a resume point of this space.
        if (!range.empty() && opts.resume_from > range.last && opts.resume_from - range.last > 1) {
            throw error("the resume point " + std::to_string(opts.resume_from) + " lies past the end of the " +
                            (opts.part.of == 1 ? std::string("space, whose last mask is ")
                                               : "shard's range, whose last mask is ") +
                            std::to_string(range.last),
                        error_kind::invalid_options);
        }
        range.first = std::max(range.first, opts.resume_from);
    }

    if (opts.method == engine::mitm && n > 64) {
        throw error("the mitm engine takes at most 64 values, not " + std::to_string(values.size()) +
                        "; use dp (values of bounded span) or auto",
                    error_kind::invalid_options);
    }
    const bool by_residue = opts.method == engine::quarters;
    if (by_residue && values.size() > max_quarters_values) {
        throw error("the quarters engine takes at most " + std::to_string(max_quarters_values) + " values, not " +
                        std::to_string(values.size()) + "; use dp (values of bounded span), ksum or auto",
                    error_kind::invalid_options);
    }
    if (by_residue && (opts.resume_from > 1 || opts.ranges.next)) {
        throw error("the quarters engine searches a residue at a time, not in mask order: it takes no resume mask "
                    "and no ranges of masks (resume it by residue)",
                    error_kind::invalid_options);
    }
    if (opts.resume_residue && !by_residue) {
        throw error("a resume point by residue is the quarters engine's; ask for quarters with it",
                    error_kind::invalid_options);
    }
    if (opts.method == engine::dp && !whole) {
        throw error("the dp engine searches the whole space at once: it takes no shard, no resume point and no "
                    "ranges to search",
                    error_kind::invalid_options);
    }
    if (opts.max_size != 0 && opts.ranking != order::fewest) {
        throw error("a bound on the number of values goes with the fewest order", error_kind::invalid_options);
    }
    if (opts.method == engine::ksum && opts.ranking != order::fewest) {
        throw error("the ksum engine searches by size: it gives the fewest order only", error_kind::invalid_options);
    }
    if (opts.resume_at && opts.count && opts.resume_at->top > 0) {
        throw error("a count by size covers whole sizes: resume it at the start of a size (" +
                        std::to_string(opts.resume_at->size) + ":0), where a stopped count stands",
                    error_kind::invalid_options);
    }
    if (opts.resume_at && opts.method != engine::ksum) {
        throw error("a resume point by size is the ksum engine's; ask for ksum with it", error_kind::invalid_options);
    }
    if (opts.method == engine::ksum && !whole) {
        throw error("the ksum engine searches by size, not by mask: it takes no shard, no resume mask and no "
                    "ranges to search (resume it by size)",
                    error_kind::invalid_options);
    }
    if (opts.ranges.next && (opts.ranking != order::smallest || opts.count)) {
        throw error("ranges handed out by the caller are settled in mask order: they take neither the fewest order "
                    "nor counting",
                    error_kind::invalid_options);
    }
    if (by_residue) {
        const candidate q =
            plan_quarters(static_cast<int>(values.size()), threads, opts.threads == 0, budget, opts.part);
        const residue_range &r = q.p.residues;
        if (opts.resume_residue && (*opts.resume_residue < r.first || *opts.resume_residue > r.last + 1)) {
            throw error("the resume residue " + std::to_string(*opts.resume_residue) + " lies outside this part's " +
                            std::to_string(r.first) + " to " + std::to_string(r.last + 1) +
                            " (one past its last residue: nothing left)",
                        error_kind::invalid_options);
        }
        if (values.size() < 8) {
            throw error("the quarters engine takes at least 8 values, not " + std::to_string(values.size()),
                        error_kind::invalid_options);
        }
        if (!q.fits) {
            throw error("the quarters engine needs " + bytes_text(static_cast<double>(q.p.table_bytes)) +
                            " of tables, beyond the memory budget of " + bytes_text(static_cast<double>(budget)) +
                            "; raise the memory budget",
                        error_kind::no_plan);
        }
        return q.p;
    }
    if (n > 64 && !whole) {
        throw error("shards cut the space of masks, which exists only for at most 64 values, not " +
                        std::to_string(values.size()),
                    error_kind::invalid_options);
    }

    // By size: every size it would try within the budget, cheapest first.
    std::vector<plan::size_cost> sizes;
    if (whole && opts.ranking == order::fewest && (opts.method == engine::ksum || opts.method == engine::automatic)) {
        const std::size_t from = opts.resume_at ? opts.resume_at->size : 1;
        const std::size_t to = opts.max_size == 0 ? values.size() : opts.max_size;
        sizes = detail::ksum_costs(values.size(), from, to, threads, budget, seconds_per_part, seconds_per_part_lookup);
    }
    plan by_size;
    by_size.method = engine::ksum;
    by_size.range = range;
    for (const plan::size_cost &c : sizes) {
        by_size.table_bytes = std::max(by_size.table_bytes, c.table_bytes);
        by_size.work += c.table_entries + c.lookups;
        by_size.estimated_seconds += c.estimated_seconds;
    }
    by_size.threads =
        opts.threads != 0
            ? threads
            : static_cast<int>(std::clamp(by_size.work / sums_per_started_thread, 1.0, static_cast<double>(threads)));
    by_size.sizes = sizes;
    // With a bound, the search by size must reach it: "none" then says that
    // no subset of up to max_size values adds up.
    const std::size_t from_size = opts.resume_at ? opts.resume_at->size : 1;
    const std::size_t last_size = std::min(values.size(), opts.max_size == 0 ? values.size() : opts.max_size);
    const bool covers = from_size > last_size || (!sizes.empty() && sizes.back().size >= last_size);
    const auto short_of_bound = [&] {
        const std::size_t next = sizes.empty() ? from_size : sizes.back().size + 1;
        return error("the tables of the search by size for subsets of " + std::to_string(next) +
                         " values do not fit the memory budget of " + bytes_text(static_cast<double>(budget)) +
                         ", and the bound of " + std::to_string(opts.max_size) +
                         " values asks for them; raise the memory budget or lower the bound",
                     error_kind::no_plan);
    };
    if (opts.method == engine::ksum) {
        if (sizes.empty() && !covers) {
            throw error("the ksum engine cannot hold even the table of its first size within the memory budget of " +
                            bytes_text(static_cast<double>(budget)) + "; raise the memory budget",
                        error_kind::no_plan);
        }
        if (opts.max_size != 0 && !covers) {
            throw short_of_bound();
        }
        return by_size;
    }
    // A count in the fewest order is of the answer's size, which dp does not
    // keep apart from the others.
    const bool count_by_size = opts.count && opts.ranking == order::fewest;
    if (count_by_size && opts.method == engine::dp) {
        throw error("the dp engine counts the subsets of every size together, and a count in the fewest order is of "
                    "the subsets of the fewest size: use mitm, quarters, ksum or auto",
                    error_kind::invalid_options);
    }

    const bool any = opts.method == engine::automatic;
    candidate mitm;
    if (n <= 64 && (any || opts.method == engine::mitm)) {
        mitm = plan_mitm(n, threads, opts.threads == 0, budget, range);
    }
    candidate dp;
    std::uint64_t dp_bytes = 0;
    if (whole && (opts.method == engine::dp || (any && !count_by_size))) {
        dp = plan_dp(values, target, opts, threads, budget, dp_bytes);
        dp.p.range = range;
    }
    candidate quarters;
    if (whole && any && values.size() <= max_quarters_values) {
        quarters = plan_quarters(static_cast<int>(values.size()), threads, opts.threads == 0, budget, shard{});
    }
    candidate best = mitm.fits && (!dp.fits || mitm.p.estimated_seconds <= dp.p.estimated_seconds) ? mitm : dp;
    if (quarters.fits && (!best.fits || quarters.p.estimated_seconds < best.p.estimated_seconds)) {
        best = quarters;
    }
    if (!sizes.empty()) {
        // With a bound on the size that it covers, or with nothing else that
        // fits, by size is the plan when cheaper. Otherwise it goes first for
        // the sizes that cost little beside the exhaustive plan, which then
        // follows only if they hold no answer.
        if (!best.fits && opts.max_size != 0 && !covers) {
            throw short_of_bound();
        }
        if (!best.fits || (covers && by_size.estimated_seconds <= best.p.estimated_seconds)) {
            return by_size;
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

    const std::string limit = "the memory budget of " + bytes_text(static_cast<double>(budget));
    const std::string dp_need = dp_bytes == std::numeric_limits<std::uint64_t>::max()
                                    ? std::string("more than 2^64 bytes")
                                    : bytes_text(static_cast<double>(dp_bytes));
    const std::string mitm_need = bytes_text(static_cast<double>(detail::mitm_table_bytes(0, threads)));
    if (opts.method == engine::mitm) {
        throw error("the mitm engine needs at least " + mitm_need + " of tables, beyond " + limit +
                        "; raise the memory budget",
                    error_kind::no_plan);
    }
    if (opts.method == engine::dp) {
        throw error("the dp engine needs " + dp_need + " for these values (they span " +
                        "a wide range of sums), beyond " + limit + "; raise the memory budget or use mitm",
                    error_kind::no_plan);
    }
    if (n > 64) {
        throw error(std::to_string(values.size()) + " values are too many for mitm (at most 64), and dp needs " +
                        dp_need + " for the span of their sums, beyond " + limit +
                        "; raise the memory budget or use values of a smaller span",
                    error_kind::no_plan);
    }
    throw error("no plan fits " + limit + ": mitm needs at least " + mitm_need + " and dp " + dp_need +
                    "; raise the memory budget",
                error_kind::no_plan);
}

} // namespace

error::error(const std::string &reason, error_kind kind) : std::invalid_argument(reason), kind_(kind), reason_(reason)
{
}

error::error(std::size_t value, const std::string &reason, error_kind kind)
    : std::invalid_argument("value " + std::to_string(value) + ": " + reason), kind_(kind), value_(value),
      reason_(reason)
{
}

std::size_t default_memory_budget() noexcept
{
    std::uint64_t memory = std::uint64_t{2} << 30; // when the system does not say
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) {
        memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    }
    if (const std::optional<std::uint64_t> limit = detail::control_group_memory_limit()) {
        memory = std::min(memory, *limit);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(memory / 2, std::numeric_limits<std::size_t>::max()));
}

double mask_range::size() const noexcept
{
    return empty() ? 0 : static_cast<double>(last - first) + 1;
}

const char *to_string(engine e) noexcept
{
    switch (e) {
    case engine::automatic:
        return "auto";
    case engine::mitm:
        return "mitm";
    case engine::dp:
        return "dp";
    case engine::ksum:
        return "ksum";
    case engine::quarters:
        return "quarters";
    }
    return "?";
}

std::optional<engine> engine_from_string(std::string_view text) noexcept
{
    for (const engine e : {engine::automatic, engine::mitm, engine::dp, engine::ksum, engine::quarters}) {
        if (text == to_string(e)) {
            return e;
        }
    }
    return std::nullopt;
}

const char *to_string(order o) noexcept
{
    return o == order::fewest ? "fewest" : "smallest";
}

const char *to_string(status s) noexcept
{
    switch (s) {
    case status::found:
        return "found";
    case status::none:
        return "none";
    case status::stopped:
        return "stopped";
    }
    return "?";
}

mask_range shard_range(int n, shard part)
{
    if (n < 0 || n > 64) {
        throw error("a space of masks exists for 0 to 64 values, not " + std::to_string(n),
                    error_kind::invalid_options);
    }
    if (part.of == 0 || part.part == 0 || part.part > part.of) {
        throw error("shard " + std::to_string(part.part) + " of " + std::to_string(part.of) + " does not exist",
                    error_kind::invalid_options);
    }
    return detail::split_range(mask_range{1, detail::last_mask(n)}, part.of, part.part - 1);
}

plan make_plan(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    try {
        return choose(values, target, opts);
    } catch (const std::bad_alloc &) {
        throw error("the system refused the memory to plan the search", error_kind::out_of_memory);
    }
}

namespace {

detail::engine_outcome run_engine(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                                  plan &used)
{
    const detail::problem p{values,       target,     opts.limit,    &opts.ranges,
                            opts.ranking, opts.count, opts.max_size, detail::sums_may_wrap(values, target)};
    // A search by size that goes first reports its progress as its share of
    // the estimate of both, and the exhaustive engine after it the rest: the
    // fraction never goes back.
    double size_share = 0;
    if (used.method != engine::ksum && !used.sizes.empty()) {
        double by_size = 0;
        for (const plan::size_cost &c : used.sizes) {
            by_size += c.estimated_seconds;
        }
        size_share = by_size + used.estimated_seconds > 0 ? by_size / (by_size + used.estimated_seconds) : 0;
    }
    double base = 0;
    double scale = size_share > 0 ? size_share : 1;
    std::function<void(double)> progress;
    if (opts.progress) {
        progress = [&](double f) { opts.progress(base + scale * f); };
    }
    detail::run_control control(opts.stop, progress, opts.time_limit);
    try {
        detail::engine_outcome out;
        detail::engine_outcome first_sizes;
        plan by_size = used;
        by_size.method = engine::ksum;
        if (used.method == engine::ksum || !used.sizes.empty()) {
            out = detail::run_ksum(p, used, opts.resume_at.value_or(size_point{}), opts.time_limit, control);
            control.rethrow_failure();
            if (out.complete || used.method == engine::ksum || control.stop().stop_requested()) {
                used.method = engine::ksum;
                return out;
            }
            // They held fewer than `limit` answers: on to the exhaustive plan.
            first_sizes = std::move(out);
            used.sizes.clear();
            base = size_share;
            scale = 1 - size_share;
        }
        const std::size_t by_size_bytes = first_sizes.table_bytes;
        out = used.method == engine::dp         ? detail::run_dp(p, used, control)
              : used.method == engine::quarters ? detail::run_quarters(p, used, opts.resume_residue, control)
                                                : detail::run_mitm(p, used, control);
        out.table_bytes = std::max(out.table_bytes, by_size_bytes);
        control.rethrow_failure();
        if (!out.complete && !first_sizes.index_sets.empty()) {
            // Stopped in the fewest order, the exhaustive search proves no
            // first subsets; the sizes searched before it proved theirs.
            first_sizes.work += out.work;
            first_sizes.table_bytes = std::max(first_sizes.table_bytes, out.table_bytes);
            used = by_size;
            return first_sizes;
        }
        return out;
    } catch (const std::bad_alloc &) {
        throw error("the system refused memory that the search needs (its tables take " +
                        bytes_text(static_cast<double>(used.table_bytes)) + "); lower the memory budget",
                    error_kind::out_of_memory);
    }
}

// How many of the subsets found, from the first, are proven the first in the
// ranking: in mask order those below the proven point, by size those that
// the sizes and top indices settled cover. A stopped exhaustive search in the
// fewest order proves no prefix: a subset of fewer values may lie anywhere.
std::size_t settled_prefix(const result &r, const detail::engine_outcome &out, order ranking)
{
    std::size_t settled = 0;
    for (const subset &s : r.subsets) {
        const bool in_place =
            r.used.method == engine::ksum
                ? s.indices.size() < out.proven_size.size ||
                      (s.indices.size() == out.proven_size.size && s.indices.back() < out.proven_size.top)
                : ranking == order::smallest && s.mask && *s.mask < out.proven_below;
        if (!in_place) {
            break;
        }
        ++settled;
    }
    return settled;
}

} // namespace

result find(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    const auto start = std::chrono::steady_clock::now();
    result r;
    r.used = make_plan(values, target, opts);
    const detail::engine_outcome out = run_engine(values, target, opts, r.used);

    const bool masks = values.size() <= 64;
    if (out.masks.empty()) {
        for (const std::vector<std::size_t> &indices : out.index_sets) {
            subset s{indices, std::nullopt, target};
            if (masks) {
                s.mask = mask_of(indices);
            }
            r.subsets.push_back(std::move(s));
        }
    } else {
        for (const std::uint64_t m : out.masks) {
            r.subsets.push_back(subset{indices_of(m), m, target});
        }
    }

    const mask_range range = r.used.range;
    r.proven_size = out.proven_size;
    r.proven_residue = out.proven_residue;
    const bool by_size = r.used.method == engine::ksum;
    // Once proven, the whole range is searched, whatever the engine; a search
    // by size that stopped proves sizes, not masks; past 64 values only the
    // quarters engine's ordered pass holds masks.
    const std::uint64_t proven_whole = !masks ? (r.used.method == engine::quarters ? out.proven_below : 0)
                                       : r.used.method == engine::quarters && range.empty() ? out.proven_below
                                                                                            : range.last + 1;
    if (out.complete) {
        r.outcome = r.subsets.empty() ? status::none : status::found;
        r.proven_first = r.subsets.size();
        r.proven_below = proven_whole;
        if (opts.count) {
            r.count = out.count;
            const std::size_t most = std::min(values.size(), opts.max_size == 0 ? values.size() : opts.max_size);
            r.counted_sizes = result::size_span{1, most};
            if (opts.ranking == order::fewest && !by_size) {
                r.count = 0; // unless an answer has a size to count: none adds up within the bound
            }
            if (opts.ranking == order::fewest && !r.subsets.empty()) {
                // The subsets of the answer's size: none of fewer values adds up.
                const std::size_t k = r.subsets.front().indices.size();
                r.counted_sizes = result::size_span{k, k};
                if (!by_size) {
                    r.count = k < out.count_by_size.size() ? out.count_by_size[k] : 0;
                }
            }
        }
    } else {
        r.proven_below = by_size ? 0 : out.proven_below;
        r.proven_first = settled_prefix(r, out, opts.ranking);
        // The first `limit` all settled are the answer, as long as nothing
        // else was asked of the whole: a count needs all of it, and ranges
        // handed out by the caller are the caller's to settle.
        const bool settled = !opts.count && !opts.ranges.next && r.proven_first == opts.limit;
        r.outcome = settled ? status::found : status::stopped;
        if (settled) {
            r.proven_below = proven_whole;
        }
    }
    if (r.outcome != status::stopped && opts.progress && !opts.ranges.next) {
        opts.progress(1.0);
    }
    r.work_done = out.work;
    r.peak_table_bytes = out.table_bytes;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

bool sleep_until(const std::stop_token &stop, std::chrono::steady_clock::time_point deadline)
{
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    // Wakes only for the stop or the deadline: no other condition holds.
    static_cast<void>(wake.wait_until(lock, stop, deadline, [] { return false; }));
    return !stop.stop_requested();
}

std::uint64_t mask_of(std::span<const std::size_t> indices) noexcept
{
    return detail::mask_of<std::uint64_t>(indices);
}

std::vector<std::size_t> indices_of(std::uint64_t mask)
{
    return detail::indices_of(mask);
}

bool before(order ranking, std::span<const std::size_t> a, std::span<const std::size_t> b) noexcept
{
    return detail::before(ranking, a, b);
}

namespace detail {

mask_range split_range(mask_range whole, std::uint64_t count, std::uint64_t i) noexcept
{
    if (whole.empty()) {
        return mask_range{whole.first, whole.first - 1};
    }
    // The space starts at mask 1, so it holds at most 2^64 - 1 masks.
    const std::uint64_t masks = whole.last - whole.first + 1;
    const std::uint64_t base = masks / count;
    const std::uint64_t extra = masks % count;
    const std::uint64_t first = whole.first + i * base + std::min(i, extra);
    const std::uint64_t length = base + (i < extra ? 1 : 0);
    return mask_range{first, first + length - 1};
}

bool probe_start(const problem &p, mask_range &range, smallest_masks &found, double &work, std::uint64_t &hits,
                 std::vector<std::uint64_t> &hits_by_size)
{
    const bool by_size = p.count && p.ranking == order::fewest;
    if (by_size) {
        hits_by_size.resize(std::max<std::size_t>(hits_by_size.size(), 65), 0);
    }
    const std::uint64_t last = range.last - range.first < probe_masks ? range.last : range.first + probe_masks - 1;
    const std::vector<std::int64_t> prefix = prefix_sums(p.values);
    std::int64_t s = sum_of(p.values, range.first);
    for (std::uint64_t k = range.first;; ++k) {
        if (s == p.target && confirmed(p, k)) {
            found.add(k);
            ++hits;
            if (by_size) {
                ++hits_by_size[static_cast<std::size_t>(std::popcount(k))];
            }
        }
        if (k == last || k >= found.bound()) {
            break;
        }
        const auto b = static_cast<std::size_t>(std::countr_one(k));
        s = step(s, p.values[b], prefix[b]);
    }
    work += static_cast<double>(last - range.first) + 1;
    if (last == range.last || found.bound() <= last) {
        return true;
    }
    range.first = last + 1;
    return false;
}

void block_free::operator()(void *p) const noexcept
{
    std::free(p); // NOLINT(cppcoreguidelines-no-malloc,hicpp-no-malloc): paired with aligned_alloc
}

void *allocate_bytes(std::size_t size, access pattern, const char *table)
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    const bool huge = pattern == access::at_random && size >= huge_page;
    const std::size_t align = huge ? huge_page : alignof(std::max_align_t);
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    void *p = std::aligned_alloc(align, rounded); // NOLINT(cppcoreguidelines-no-malloc,hicpp-no-malloc)
    if (p == nullptr) {
        throw error("could not allocate " + bytes_text(static_cast<double>(size)) + " for " + table +
                        "; lower the memory budget",
                    error_kind::out_of_memory);
    }
#if defined(MADV_HUGEPAGE)
    if (huge) {
        madvise(p, rounded, MADV_HUGEPAGE); // only advice: a refusal costs speed, not answers
    }
#endif
    return p;
}

run_control::run_control(const std::stop_token &caller, const std::function<void(double)> &progress, double time_limit)
    : forward_(caller, request{&source_}), progress_(progress)
{
    // A year and more is no limit in practice, and would overflow the clock.
    if (time_limit <= 0 || time_limit > 3.2e7) {
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(time_limit));
    timer_ = std::jthread([this, deadline](const std::stop_token &done) {
        if (sleep_until(done, deadline)) {
            source_.request_stop();
        }
    });
}

void run_control::fail(std::exception_ptr e) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::move(e);
        }
    }
    source_.request_stop();
}

void run_control::rethrow_failure()
{
    const std::lock_guard lock(mutex_);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void progress_gate::report(double fraction)
{
    if (!callback_) {
        return;
    }
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    const clock::time_point now = clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_ = now;
    callback_(std::clamp(fraction, 0.0, 1.0));
}

} // namespace detail

} // namespace zeroset
