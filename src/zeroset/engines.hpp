// What the front (input checks, planner) hands an engine, and what an engine
// hands back. Internal to the library.
#pragma once

#include "space.hpp"

#include <zeroset/zeroset.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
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
std::optional<std::uint64_t> control_group_memory_limit(std::string_view membership,
                                                        const std::filesystem::path &root);
// The same for this process, never throwing.
std::optional<std::uint64_t> control_group_memory_limit() noexcept;

struct problem {
    std::span<const std::int64_t> values;
    std::int64_t target = 0;
    std::size_t limit = 1;
    const range_source *ranges = nullptr;
};

// Calls the user's progress callback from one thread at a time, at most ten
// times a second; report() may be called from any thread, as often as liked.
class progress_gate {
  public:
    explicit progress_gate(const std::function<void(double)> &callback) : callback_(callback) {}

    void report(double fraction);

  private:
    using clock = std::chrono::steady_clock;
    const std::function<void(double)> &callback_;
    std::mutex mutex_;
    clock::time_point last_{};
};

struct engine_outcome {
    std::vector<std::uint64_t> masks;                 // mitm: increasing, at most limit
    std::vector<std::vector<std::size_t>> index_sets; // dp: increasing, at most limit
    bool complete = false;                            // the whole range was settled
    std::uint64_t proven_below = 0;                   // when not complete
    double work = 0;
    std::size_t table_bytes = 0;
};

// Masks scanned one by one before any table is built: an answer this near
// the start of the range costs microseconds instead of a table.
inline constexpr std::uint64_t probe_masks = 4096;

// Scans the first probe_masks masks of a nonempty range directly, in order,
// and moves the range past them. True when that settles the search. n <= 64.
bool probe_start(const problem &p, mask_range &range, smallest_masks &found, double &work);

// Sums of the values below each index: the update from mask k to k + 1 drops
// the values under its trailing ones and adds the value at its lowest zero.
std::vector<std::int64_t> prefix_sums(std::span<const std::int64_t> v);

// The sum of the values that mask selects.
std::int64_t sum_of(std::span<const std::int64_t> v, std::uint64_t mask) noexcept;

// Meet in the middle over p.range; n <= 64, low_bits <= 32.
engine_outcome run_mitm(const problem &p, const plan &pl, const std::stop_token &stop, progress_gate &progress);

// Reachable sums, whole space only.
engine_outcome run_dp(const problem &p, const plan &pl, const std::stop_token &stop, progress_gate &progress);

// Table sizes, so that the planner and the engines agree on what a plan costs.
std::size_t mitm_table_bytes(int low_bits, int threads) noexcept;
// Words of the dp table for these values and target; 0 with `fits` false
// when the count of words overflows.
std::uint64_t dp_table_words(std::span<const std::int64_t> values, std::int64_t target, bool &fits) noexcept;

} // namespace zeroset::detail
