// What the front (input checks, planner) hands an engine, and what an engine
// hands back. Internal to the library.
#pragma once

#include "exact.hpp"
#include "space.hpp"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zeroset::detail {

// Table memory. Tables looked up at random places are aligned to huge pages
// and advised as such where the system has them: a lookup then costs one
// miss of the page map less.
struct block_free {
    void operator()(void *p) const noexcept;
};
template <typename T> using block = std::unique_ptr<T[], block_free>;

enum class access { in_order, at_random };

// Uninitialised room for count objects; adds its size to bytes. Throws
// error, naming the table, when the system refuses.
void *allocate_bytes(std::size_t size, access pattern, const char *table);

template <typename T> block<T> allocate(std::size_t count, std::size_t &bytes, access pattern, const char *table)
{
    static_assert(std::is_trivially_copyable_v<T>);
    block<T> b(static_cast<T *>(allocate_bytes(count * sizeof(T), pattern, table)));
    bytes += count * sizeof(T);
    return b;
}

// The lowest memory limit of the control groups that `membership` (the text
// of /proc/self/cgroup) names, read from the hierarchies under `root`;
// nullopt when none sets one.
std::optional<std::uint64_t> control_group_memory_limit(std::string_view membership, const std::filesystem::path &root);
// The same for this process, never throwing.
std::optional<std::uint64_t> control_group_memory_limit() noexcept;

// The components of values of several components, each column with its
// target.
struct mixed_components {
    std::span<const std::span<const std::int64_t>> columns;
    std::span<const std::int64_t> targets;
};

struct problem {
    std::span<const std::int64_t> values;
    std::int64_t target = 0;
    std::size_t limit = 1;
    const range_source *ranges = nullptr;
    order ranking = order::smallest;
    bool count = false;
    std::size_t max_size = 0; // fewest order: 0 for no bound
    // Some subset sum, or the target minus one, lies outside 64 bits: sums
    // are then matched modulo 2^64 and every match confirmed exactly.
    bool wide = false;
    // Values of several components, mixed into `values` and `target` modulo
    // 2^64 (wide is then set): a match of the mixed sums is confirmed in
    // every component. Empty for one component, or several encoded exactly.
    // The mixed sums mean nothing as integers: an engine matches them only
    // modulo 2^64, never by their order or span, and never divides them.
    std::span<const std::span<const std::int64_t>> columns;
    std::span<const std::int64_t> targets;
    // The components themselves, whether encoded exactly in `values` or
    // mixed: for an engine that solves them as a system rather than by their
    // sums (lattice). Empty for one component.
    std::span<const std::span<const std::int64_t>> components;
    std::span<const std::int64_t> component_targets;
    // The caller's ranges of residues (the quarters engine), when it hands them out.
    const residue_source *residues = nullptr;
};

// A match of sums modulo 2^64 is a true one: always, unless sums may wrap
// or the values mix several components.
template <typename Subset> bool confirmed_exactly(const problem &p, const Subset &subset) noexcept
{
    return p.columns.empty() ? adds_up_exactly(p.values, subset, p.target)
                             : adds_up_in_every(p.columns, subset, p.targets);
}

inline bool confirmed(const problem &p, std::uint64_t mask) noexcept
{
    return !p.wide || confirmed_exactly(p, mask);
}

// The same for a mask of more than 64 values.
inline bool confirmed(const problem &p, wide_mask mask) noexcept
{
    return !p.wide || confirmed_exactly(p, mask);
}

// The same for a subset given by its indices, where n may exceed 128.
inline bool confirmed(const problem &p, std::span<const std::uint32_t> indices) noexcept
{
    return !p.wide || confirmed_exactly(p, indices);
}

// Calls the user's progress callback from one thread at a time, at most ten
// times a second but for the first rise of each phase; report() may be
// called from any thread, as often as liked. What it passes on only ever
// rises, from the first look's few units of work at the start, and stays
// below 1 (find says 1 when it is done). Between an engine's own reports the
// fraction moves by work: every stop_check of the run's threads pulses the
// gate once its units reach pulse_units(), so that a phase reports within a
// few stop check intervals of a thread's work, however long its steps are.
class progress_gate {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr double most = 0.999;

    explicit progress_gate(const std::function<void(double)> &callback,
                           clock::duration every = std::chrono::milliseconds(100))
        : callback_(callback), every_(every)
    {
    }

    // A fraction of the whole run.
    void report(double fraction);

    // The run goes from `from` to `to` over about `units` units of work from
    // now on: pulses move it that far in proportion, then ever more slowly
    // towards `to` where the work outgrows its estimate.
    void phase(double from, double to, double units);

    // The run goes from `from` to `to` as `within` (a fraction of the phase,
    // cheap, callable from any thread) says, asked at each pulse; while it
    // stalls (one bucket of many equal sums, residues of unequal work) for
    // as long as `every` (ten times that before its first rise), the
    // fraction creeps towards `to` by a five-thousandth of what is left at
    // each call that is due.
    void phase(double from, double to, std::function<double()> within);

    // Units of work done, from a stop_check's look. What the callback throws
    // goes to on_failure's function, which stops the run.
    void pulse(std::uint64_t units) noexcept;

    // Where pulse() sends what the callback throws.
    void on_failure(std::function<void(std::exception_ptr)> failed) { failed_ = std::move(failed); }

    // Ends a phase measured by `within` (which may then go): the fraction
    // stays where it is until the next phase.
    void hold();

    // Starts again from 0, for a second engine that reports its own share.
    void restart();

    // The least time between two calls of the callback.
    [[nodiscard]] clock::duration every() const noexcept { return every_; }

    // The units of one thread's work between two of its pulses: eight stop
    // check intervals, well under a second's work, so that threads that
    // look often share the gate's counters seldom; every look when every
    // report is passed on at once (tests).
    [[nodiscard]] std::uint64_t pulse_units() const noexcept
    {
        return every_ == clock::duration::zero() ? 0 : std::uint64_t{8} << 14;
    }

    // The units pulsed so far, for tests of how far apart reports come.
    [[nodiscard]] std::uint64_t units() const noexcept { return units_.load(std::memory_order_relaxed); }

  private:
    // Under mutex_: passes f on, if the time has come.
    void pass(double f);

    const std::function<void(double)> &callback_;
    std::function<void(std::exception_ptr)> failed_;
    clock::duration every_;
    std::atomic<std::uint64_t> units_{0};
    std::atomic<std::uint64_t> done_{0}; // in this phase
    std::mutex mutex_;
    // Under mutex_:
    clock::time_point last_{};
    bool reported_ = false;
    double best_ = 0;
    double from_ = 0;
    double to_ = 1;
    double phase_units_ = 0;
    std::function<double()> within_;
    double measured_ = 0;
    clock::time_point rose_at_{};    // the measure's last rise, or the phase's start
    bool risen_ = false;             // the measure rose in this phase
    std::uint64_t phase_number_ = 0; // phases begun
    std::uint64_t phase_told_ = 0;   // the phase of the last call
};

// The gate that this thread's stop_checks pulse: set by run_control on the
// thread that makes it, and handed to every thread that start_thread starts.
inline thread_local progress_gate *current_gate = nullptr;

// What an engine runs under: a stop request, which is the caller's or a
// failure on any of the engine's threads, the progress gate, and the first
// exception that a thread threw, for find to rethrow once all are joined.
class run_control {
  public:
    // time_limit: seconds after which the search stops as if asked; 0 for none.
    // every: the least time between two calls of `progress` (tests ask for 0).
    run_control(const std::stop_token &caller, const std::function<void(double)> &progress, double time_limit = 0,
                progress_gate::clock::duration every = std::chrono::milliseconds(100));
    ~run_control();
    run_control(const run_control &) = delete;
    run_control &operator=(const run_control &) = delete;

    [[nodiscard]] std::stop_token stop() const noexcept { return source_.get_token(); }
    [[nodiscard]] progress_gate &progress() noexcept { return progress_; }

    // Runs body; an exception it throws is kept (the first one only) and
    // stops the search. False when body threw.
    template <typename Body> bool guard(Body &&body) noexcept
    {
        try {
            body();
            return true;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    }

    // Rethrows the kept exception, if any: called when every thread is joined.
    void rethrow_failure();

  private:
    struct request {
        std::stop_source *source;
        void operator()() const noexcept { source->request_stop(); }
    };
    void fail(std::exception_ptr e) noexcept;

    std::stop_source source_;
    std::stop_callback<request> forward_;
    progress_gate progress_;
    progress_gate *outer_gate_;
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::jthread timer_; // last: joined before the rest goes
};

// Looks at a stop request once every `interval` units of work, however the
// work comes: a loop of cheap steps looks seldom, and one whose steps are
// long on some input (many equal sums, one bucket holding a whole table)
// still looks often enough to stop within the promise of options::stop. A
// unit is one small step: a sum made or filtered, a match confirmed, an entry
// moved or compared. A look also pulses the run's progress gate with the
// units since, once they reach the gate's pulse_units. One a thread.
class stop_check {
  public:
    // The costliest unit (a match confirmed in 128 bits, a low part
    // unranked) takes well under a microsecond in an optimised build, so a
    // thread looks at least every 16 ms or so: the rest of the 100 ms that
    // options::stop promises is the joining of threads and the answer. Every
    // long loop of the engines counts its units here, never against a
    // constant of its own.
    static constexpr std::int64_t interval = std::int64_t{1} << 14;

    explicit stop_check(std::stop_token stop) noexcept
        : stop_(std::move(stop)), gate_(current_gate), pulse_units_(gate_ != nullptr ? gate_->pulse_units() : 0)
    {
    }

    // Counts `units` of work done; true when a stop has been asked for,
    // which it looks at once the units since the last look reach the
    // interval. A stop once seen is seen at every later look.
    [[nodiscard]] bool after(std::uint64_t units) noexcept
    {
        left_ -= static_cast<std::int64_t>(units);
        if (left_ > 0) [[likely]] {
            return false;
        }
        return look(static_cast<std::uint64_t>(interval - left_));
    }

    // For a hot loop that keeps its own tally of units in a register: once
    // the tally reaches the interval, clears it and looks.
    [[nodiscard]] bool tallied(std::uint64_t &tally) noexcept
    {
        if (tally < static_cast<std::uint64_t>(interval)) [[likely]] {
            return false;
        }
        const std::uint64_t units = tally;
        tally = 0;
        return look(units + static_cast<std::uint64_t>(interval - left_));
    }

    // Looks at once.
    [[nodiscard]] bool now() noexcept { return look(static_cast<std::uint64_t>(interval - left_)); }

    // Whether the last look saw a stop.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  private:
    bool look(std::uint64_t units) noexcept
    {
        left_ = interval;
        stopped_ = stop_.stop_requested();
        if (gate_ != nullptr && !stopped_) {
            pending_ += units;
            if (pending_ >= pulse_units_) {
                gate_->pulse(pending_);
                pending_ = 0;
            }
        }
        return stopped_;
    }

    std::stop_token stop_;
    progress_gate *gate_;
    std::uint64_t pulse_units_;
    std::uint64_t pending_ = 0; // units not yet pulsed
    std::int64_t left_ = interval;
    bool stopped_ = false;
};

// Orders [first, last) by less unless `check` sees a stop as the comparisons
// go; a range already in order costs one pass. False when stopped: the range
// is then in no particular order.
template <typename T, typename Less> bool sort_unless_stopped(T *first, T *last, Less less, stop_check &check)
{
    struct stopped {};
    const auto compare = [&](const T &x, const T &y) {
        if (check.after(1)) {
            throw stopped{};
        }
        return less(x, y);
    };
    try {
        if (!std::is_sorted(first, last, compare)) {
            std::sort(first, last, compare);
        }
    } catch (const stopped &) {
        return false;
    }
    return true;
}

// Starts a thread into `threads`; a refusal of the system becomes an error.
template <typename Body> void start_thread(std::vector<std::jthread> &threads, Body &&body)
{
    try {
        threads.emplace_back([gate = current_gate, run = std::forward<Body>(body)]() mutable {
            current_gate = gate;
            run();
        });
    } catch (const std::system_error &e) {
        throw error("could not start search thread " + std::to_string(threads.size() + 1) + ": " + e.what() +
                        "; ask for fewer threads",
                    error_kind::out_of_memory);
    }
}

// Runs body(t) on `count` threads, the calling thread being thread 0, and
// joins them all. What a thread throws stops the others and is kept for find.
template <typename Body> void on_threads(int count, run_control &control, Body body)
{
    std::vector<std::jthread> others;
    others.reserve(static_cast<std::size_t>(std::max(0, count - 1)));
    for (int t = 1; t < count; ++t) {
        if (!control.guard([&] { start_thread(others, [&control, &body, t] { control.guard([&] { body(t); }); }); })) {
            break;
        }
    }
    control.guard([&] { body(0); });
}

// The partitioned scatter of a table build: `counts` holds, worker by
// worker, how many entries each worker puts in each partition; it becomes
// each worker's first place in each partition (partition by partition,
// worker by worker, so that a partition keeps the workers' order), and the
// partitions' starts are returned, with the total last.
inline std::vector<std::uint64_t> scatter_offsets(std::vector<std::uint64_t> &counts, int workers,
                                                  std::uint64_t partitions)
{
    std::vector<std::uint64_t> start(partitions + 1, 0);
    std::uint64_t next = 0;
    for (std::uint64_t q = 0; q < partitions; ++q) {
        start[q] = next;
        for (int t = 0; t < workers; ++t) {
            std::uint64_t &c = counts[static_cast<std::size_t>(t) * partitions + q];
            const std::uint64_t here = c;
            c = next;
            next += here;
        }
    }
    start[partitions] = next;
    return start;
}

// The entries of [first, last), ordered by sum within it, whose sum is s:
// found by halving where the run is long (a bucket of many sums), by
// stepping where it is short.
template <typename Entry>
std::span<const Entry> equal_sums(const Entry *first, const Entry *last, std::int64_t s) noexcept
{
    if (last - first > 8) {
        first = std::lower_bound(first, last, s, [](const Entry &e, std::int64_t x) { return e.sum < x; });
    } else {
        while (first != last && first->sum < s) {
            ++first;
        }
    }
    const Entry *end = first;
    while (end != last && end->sum == s) {
        ++end;
    }
    return {first, end};
}

struct engine_outcome {
    std::vector<std::uint64_t> masks;                 // mitm: increasing, at most limit
    std::vector<std::vector<std::size_t>> index_sets; // dp: increasing, at most limit
    bool complete = false;                            // the whole range was settled
    std::uint64_t proven_below = 0;                   // when not complete (n <= 64)
    std::uint64_t count = 0;                          // with problem::count, when complete
    // With problem::count in the fewest order (but ksum, whose count is of
    // the answer's size already): how many subsets of each number of values
    // add up, indexed by that number, when complete.
    std::vector<std::uint64_t> count_by_size;
    size_point proven_size;                      // ksum
    std::optional<std::uint64_t> proven_residue; // quarters, once its ordered pass is done
    double work = 0;
    std::size_t table_bytes = 0;
};

// Masks scanned one by one before any table is built: an answer this near
// the start of the range costs microseconds instead of a table.
inline constexpr std::uint64_t probe_masks = 4096;

// Scans the first probe_masks masks of a nonempty range directly, in order,
// and moves the range past them, adding the hits it saw to `hits` (in the
// fewest order, to `hits_by_size` too). True when that settles the search.
// n <= 64.
bool probe_start(const problem &p, mask_range &range, smallest_masks &found, double &work, std::uint64_t &hits,
                 std::vector<std::uint64_t> &hits_by_size);

// Meet in the middle over p.range; n <= 64, low_bits <= 32.
engine_outcome run_mitm(const problem &p, const plan &pl, run_control &control);

// Subsets by size, for the sizes that pl.sizes lists, from `from` on; the
// sizes stop early where one would not end within time_left (0: no limit).
engine_outcome run_ksum(const problem &p, const plan &pl, const size_point &from, double time_left,
                        run_control &control);

// Seconds of one thread for a low part of ksum's tables, and for a lookup
// in a bitmap of the span of the sums or in a hashed filter.
struct ksum_speeds {
    double entry = 0;
    double direct_lookup = 0;
    double hashed_lookup = 0;
};

// What ksum's sizes from..to of these values cost, as far as they fit the
// budget.
std::vector<plan::size_cost> ksum_costs(std::span<const std::int64_t> values, std::size_t from, std::size_t to,
                                        int threads, std::size_t budget, const ksum_speeds &speeds);

// Four quarters over pl.residues from `from` on (its first when nullopt);
// the part that holds residue 0 first searches the masks below
// 2^pl.ordered_bits by mitm (with pl.low_bits), unless resumed. Masks of
// more than 64 values are kept in 128 bits; wide_masks keeps them so for
// fewer too, so that tests reach that path with small searches.
engine_outcome run_quarters(const problem &p, const plan &pl, std::optional<std::uint64_t> from, run_control &control,
                            bool wide_masks = false);
// The share of its progress that the ordered first pass takes: its plan
// keeps it to a sixteenth of the work or less. Past it, the fraction rises
// only as residues are settled, or creeps while one takes long.
inline constexpr double quarters_ordered_share = 0.05;
// What its tables take, shared and on every thread.
std::size_t quarters_table_bytes(const plan &pl) noexcept;

// Reachable sums, whole space only.
engine_outcome run_dp(const problem &p, const plan &pl, run_control &control);

// Table sizes, so that the planner and the engines agree on what a plan costs.
std::size_t mitm_table_bytes(int low_bits, int threads) noexcept;
// What the dp tables take for these values and target, in this ranking and
// with counting or not: `fits` false when they cannot be held at all.
struct dp_size {
    bool fits = false;
    std::uint64_t bytes = 0;
    std::uint64_t words = 0; // bitset words (smallest order)
    std::uint64_t cells = 0; // one a sum of each row (fewest order, and counting)
};
// The smallest order's single subset keeps a fraction of the rows.
dp_size dp_table_size(std::span<const std::int64_t> values, std::int64_t target, order ranking, bool count,
                      std::size_t limit) noexcept;

} // namespace zeroset::detail
