// The front of the library: input and option checks, the ordered space, the
// planner, and the result that find assembles from an engine's outcome.
#include "components.hpp"
#include "engines.hpp"
#include "factor.hpp"
#include "planner.hpp"
#include "registry.hpp"
#include "settle.hpp"
#include "space.hpp"
#include "tolerance.hpp"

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
#include <utility>
#include <vector>

namespace zeroset {

error::error(const std::string &reason, error_kind kind) : std::invalid_argument(reason), kind_(kind), reason_(reason)
{
}

error::error(const std::string &reason, error_kind kind, std::string option)
    : std::invalid_argument(reason), kind_(kind), reason_(reason), option_(std::move(option))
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
    case engine::lattice:
        return "lattice";
    }
    return "?";
}

std::optional<engine> engine_from_string(std::string_view text) noexcept
{
    for (const engine e :
         {engine::automatic, engine::mitm, engine::dp, engine::ksum, engine::quarters, engine::lattice}) {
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

namespace {

// components: the components that values encode or mix, for the engines
// that take them as they are (request_facts::components).
plan plan_as_given(std::span<const std::int64_t> values, std::int64_t target, const options &opts, bool mixed = false,
                   const detail::mixed_components *components = nullptr)
{
    try {
        return detail::choose(values, target, opts, nullptr, mixed, components);
    } catch (const std::bad_alloc &) {
        throw error("the system refused the memory to plan the search", error_kind::out_of_memory);
    }
}

} // namespace

plan make_plan(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    return detail::plan_encoded(values, target, opts, nullptr);
}

namespace {

// mixed: the components that values and target mix, confirmed in every match.
detail::engine_outcome run_engine(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                                  plan &used, const detail::mixed_components *mixed = nullptr,
                                  const detail::mixed_components *components = nullptr)
{
    detail::problem p{values,
                      target,
                      opts.limit,
                      &opts.ranges,
                      opts.ranking,
                      opts.count,
                      opts.max_size,
                      detail::sums_may_wrap(values, target),
                      {},
                      {},
                      {},
                      {},
                      opts.residues.next ? &opts.residues : nullptr};
    if (mixed != nullptr) {
        p.wide = true;
        p.columns = mixed->columns;
        p.targets = mixed->targets;
    }
    if (components != nullptr) {
        p.components = components->columns;
        p.component_targets = components->targets;
    }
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
    // Ranges handed out by the caller are the caller's to measure.
    if (opts.progress && !opts.ranges.next && !opts.residues.next) {
        progress = [&](double f) { opts.progress(base + scale * f); };
    }
    detail::run_control control(opts.stop, progress, opts.time_limit);
    const detail::start_point from{opts.resume_at.value_or(size_point{}), opts.resume_residue, opts.time_limit};
    try {
        detail::engine_outcome out;
        detail::engine_outcome first_sizes;
        plan by_size = used;
        by_size.method = engine::ksum;
        if (used.method == engine::ksum || !used.sizes.empty()) {
            out = detail::room_of(engine::ksum).run(p, used, from, control);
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
            control.progress().restart();
        }
        const std::size_t by_size_bytes = first_sizes.table_bytes;
        out = detail::room_of(used.method).run(p, used, from, control);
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
                        detail::bytes_text(static_cast<double>(used.table_bytes)) + "); lower the memory budget",
                    error_kind::out_of_memory);
    }
}

// The result of an engine's outcome over n values, with the target of the
// caller's values.
result assemble(std::size_t n, std::int64_t target, const options &opts, plan used, const detail::engine_outcome &out,
                std::chrono::steady_clock::time_point start)
{
    result r;
    r.used = std::move(used);
    const bool masks = n <= 64;
    if (out.masks.empty()) {
        for (const std::vector<std::size_t> &indices : out.index_sets) {
            subset s{indices, std::nullopt, target, {}};
            if (masks) {
                s.mask = mask_of(indices);
            }
            r.subsets.push_back(std::move(s));
        }
    } else {
        for (const std::uint64_t m : out.masks) {
            r.subsets.push_back(subset{indices_of(m), m, target, {}});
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
            const std::size_t most = std::min(n, opts.max_size == 0 ? n : opts.max_size);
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
        r.proven_first = detail::proven_first(
            opts.ranking, by_size ? zeroset::cursor::size(out.proven_size) : zeroset::cursor::mask(out.proven_below),
            r.subsets);
        // The first `limit` all settled are the answer, as long as nothing
        // else was asked of the whole: a count needs all of it, and ranges
        // handed out by the caller are the caller's to settle.
        const bool settled = !opts.count && !opts.ranges.next && !opts.residues.next && r.proven_first == opts.limit;
        r.outcome = settled ? status::found : status::stopped;
        if (settled) {
            r.proven_below = proven_whole;
        }
    }
    if (opts.residues.next) {
        // The ranges' own reports say what is proven: the caller knows what it handed out.
        r.proven_residue.reset();
        r.proven_below = 0;
    }
    if (r.outcome != status::stopped && opts.progress && !opts.ranges.next && !opts.residues.next) {
        opts.progress(1.0);
    }
    r.work_done = out.work;
    r.peak_table_bytes = out.table_bytes;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

} // namespace

namespace detail {

result find_as_given(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    const auto start = std::chrono::steady_clock::now();
    plan used = plan_as_given(values, target, opts);
    const engine_outcome out = run_engine(values, target, opts, used);
    return assemble(values.size(), target, opts, std::move(used), out, start);
}

plan plan_mixed(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                const mixed_components *mixed)
{
    return plan_as_given(values, target, opts, true, mixed);
}

result find_mixed(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                  const mixed_components &mixed, bool none)
{
    const auto start = std::chrono::steady_clock::now();
    plan used = plan_as_given(values, target, opts, true, &mixed);
    engine_outcome out;
    if (none && settled_as_none(opts, values.size(), used, out)) {
        return assemble(values.size(), target, opts, std::move(used), out, start);
    }
    out = run_engine(values, target, opts, used, &mixed, &mixed);
    return assemble(values.size(), target, opts, std::move(used), out, start);
}

result find_none(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                 const mixed_components *components)
{
    const auto start = std::chrono::steady_clock::now();
    plan used = plan_encoded(values, target, opts, components);
    engine_outcome out;
    if (settled_as_none(opts, values.size(), used, out)) {
        return assemble(values.size(), target, opts, std::move(used), out, start);
    }
    return find_encoded(values, target, opts, components);
}

plan plan_encoded(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                  const mixed_components *components)
{
    const shared_factor f = factor_of(values, target);
    return f.values.empty() ? plan_as_given(values, target, opts, false, components)
                            : plan_as_given(f.values, f.target, opts, false, components);
}

result find_encoded(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
                    const mixed_components *components)
{
    const auto start = std::chrono::steady_clock::now();
    const shared_factor f = factor_of(values, target);
    if (!f.reachable) {
        // No subset reaches it: the plan is refused or followed as the
        // search would, and the search's end written at once.
        plan used = plan_as_given(values, target, opts, false, components);
        engine_outcome out;
        if (settled_as_none(opts, values.size(), used, out)) {
            return assemble(values.size(), target, opts, std::move(used), out, start);
        }
    }
    // The same subsets add up to the target divided by the factor.
    const std::span<const std::int64_t> searched = f.values.empty() ? values : std::span<const std::int64_t>(f.values);
    const std::int64_t searched_target = f.values.empty() ? target : f.target;
    options divided = opts;
    if (!f.values.empty() && opts.residues.done) {
        // The ranges' subsets told with the caller's target.
        divided.residues.done = [&opts, target](const residue_range &range, const result &settled) {
            result told = settled;
            for (subset &s : told.subsets) {
                s.sum = target;
            }
            opts.residues.done(range, told);
        };
    }
    plan used = plan_as_given(searched, searched_target, divided, false, components);
    const engine_outcome out = run_engine(searched, searched_target, divided, used, nullptr, components);
    return assemble(values.size(), target, opts, std::move(used), out, start);
}

} // namespace detail

result find(std::span<const std::int64_t> values, std::int64_t target, const options &opts)
{
    if (opts.tolerance) {
        return detail::find_within(values, target, opts);
    }
    return detail::find_encoded(values, target, opts, nullptr);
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
        throw error("could not allocate " + detail::bytes_text(static_cast<double>(size)) + " for " + table +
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

run_control::run_control(const std::stop_token &caller, const std::function<void(double)> &progress, double time_limit,
                         progress_gate::clock::duration every)
    : forward_(caller, request{&source_}), progress_(progress, every), outer_gate_(current_gate)
{
    progress_.on_failure([this](std::exception_ptr e) { fail(std::move(e)); });
    current_gate = &progress_;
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

run_control::~run_control()
{
    current_gate = outer_gate_;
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
    if (lock.owns_lock()) {
        pass(fraction);
    }
}

void progress_gate::pass(double f)
{
    // Only a rise is news: a look that moved nothing spends no call.
    if (!(std::min(f, most) > best_)) {
        return;
    }
    best_ = std::min(f, most);
    // The first rise of a new phase goes at once: phases are few, and the
    // moment one begins is worth telling.
    const clock::time_point now = clock::now();
    if (reported_ && now - last_ < every_ && phase_told_ == phase_number_) {
        return;
    }
    reported_ = true;
    last_ = now;
    phase_told_ = phase_number_;
    callback_(best_);
}

namespace {

// How far a phase has gone when its work is `x` times its estimate: in
// proportion up to 0.9, then ever more slowly towards the whole.
double phase_share(double x) noexcept
{
    return x <= 0.9 ? x : 1 - 0.1 * std::exp(-(x - 0.9) / 0.1);
}

} // namespace

void progress_gate::phase(double from, double to, double units)
{
    const std::lock_guard lock(mutex_);
    from_ = from;
    to_ = std::max(from, to);
    phase_units_ = units;
    within_ = nullptr;
    ++phase_number_;
    done_.store(0, std::memory_order_relaxed);
}

void progress_gate::phase(double from, double to, std::function<double()> within)
{
    const std::lock_guard lock(mutex_);
    from_ = from;
    to_ = std::max(from, to);
    phase_units_ = 0;
    within_ = std::move(within);
    measured_ = 0;
    rose_at_ = clock::now();
    risen_ = false;
    ++phase_number_;
    done_.store(0, std::memory_order_relaxed);
}

void progress_gate::pulse(std::uint64_t units) noexcept
{
    const std::uint64_t done =
        units == 0 ? done_.load(std::memory_order_relaxed) : done_.fetch_add(units, std::memory_order_relaxed) + units;
    if (units != 0) {
        units_.fetch_add(units, std::memory_order_relaxed);
    }
    if (!callback_) {
        return;
    }
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    try {
        double f = from_;
        if (within_) {
            const double measured = from_ + (to_ - from_) * std::clamp(within_(), 0.0, 1.0);
            const clock::time_point now = clock::now();
            if (measured > measured_) {
                measured_ = measured;
                rose_at_ = now;
                risen_ = true;
            }
            f = std::max(measured, best_);
            // Creeping by calls due, not by looks (as slowly on fifteen
            // threads as on one), once the measure stood still as long, or
            // ten times as long before its first step: until then a report
            // past the phase's start is one of something settled.
            if (f < to_ && now - rose_at_ >= (risen_ ? every_ : 10 * every_) && (!reported_ || now - last_ >= every_)) {
                f += (std::min(to_, most) - f) * 2e-4;
            }
        } else if (phase_units_ > 0) {
            f = from_ + (to_ - from_) * phase_share(static_cast<double>(done) / phase_units_);
        }
        if (f > from_) { // a phase's start is no news: the work within it is
            pass(f);
        }
    } catch (...) {
        if (failed_) {
            failed_(std::current_exception());
        }
    }
}

void progress_gate::hold()
{
    const std::lock_guard lock(mutex_);
    from_ = best_;
    to_ = best_;
    phase_units_ = 0;
    within_ = nullptr;
}

void progress_gate::restart()
{
    const std::lock_guard lock(mutex_);
    best_ = 0;
    from_ = 0;
    to_ = 1;
    phase_units_ = 0;
    within_ = nullptr;
    ++phase_number_;
    done_.store(0, std::memory_order_relaxed);
}

} // namespace detail

} // namespace zeroset
