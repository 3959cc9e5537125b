// Every engine behind one interface: what it takes, what it would cost, and
// its run. The planner asks each one in turn; a new engine adds its own file
// and one line to the registry. Internal to the library.
#pragma once

#include "engines.hpp"

#include <zeroset/zeroset.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeroset::detail {

// How the sums of the values fall, for the estimates of engines whose cost
// follows the matches rather than the sums alone: where values share many
// low zero bits, or many are equal or zero, the sums crowd a few residues
// and runs of equal sums meet. Exact in its inputs (a fixed sample, no
// clock, no machine): the same values and target give the same facts, and
// so the same plan, in every process.
struct sums_facts {
    bool known = false; // 8 to 64 values of one component
    // The quarters' split: the left half's sums and the right half's by
    // their residue modulo 2^residue_bits, of the values divided by the
    // power of two they all share (as the quarters engine searches them).
    int residue_bits = 0;
    std::vector<double> left;
    std::vector<double> right;
    std::uint64_t target_residue = 0;
    // Subsets whose sum matches the target modulo 2^64, estimated from a
    // sample of pairs of halves: each is a match an engine walks unless it
    // counts a run of them in one step, and where sums may wrap (`wide`)
    // each is confirmed.
    double matches = 0;
    bool wide = false;
};

// The facts of values searched for target; residue_bits: the quarters
// plan's for their number; mixed: the values mix several components
// modulo 2^64, which no power of two divides.
sums_facts facts_of_sums(std::span<const std::int64_t> values, std::int64_t target, int residue_bits, bool mixed);

// What the planner knows of a request once its options passed the checks.
struct request_facts {
    request_facts(std::span<const std::int64_t> v, std::int64_t t, const options &o) noexcept
        : values(v), target(t), opts(o)
    {
    }

    std::span<const std::int64_t> values;
    std::int64_t target = 0;
    const options &opts;
    int threads = 1;
    std::size_t budget = 0;
    int n = 0;          // the number of values, 65 for any more
    bool whole = false; // no shard, no resume point, no ranges of the caller's
    mask_range range{1, 0};
    // The values mix several components modulo 2^64 (problem::columns):
    // only engines that match sums modulo 2^64 take them, so dp does not.
    bool mixed = false;
    // The components, as problem::components: empty for one.
    std::span<const std::span<const std::int64_t>> components;
    std::span<const std::int64_t> component_targets;
    sums_facts sums;
    [[nodiscard]] bool adapt() const noexcept { return opts.threads == 0; }
};

struct candidate {
    plan p;
    bool fits = false;
    // What its tables would take, when that is worth saying in a refusal:
    // 2^64 - 1 when they cannot be held at all.
    std::uint64_t bytes_needed = 0;
};

// Where a search of the engine resumes.
enum class cursor { mask, size, residue, none };

struct support {
    std::size_t fewest_values = 0;
    std::size_t most_values = 0;
    bool smallest_order = true;
    bool fewest_order = true;
    bool count_fewest = true; // a count in the fewest order, of the answer's size
    bool shards = false;
    cursor resume = cursor::none;
    bool caller_ranges = false;
    // Searches sizes in turn, so that its cheap first sizes may go before
    // an exhaustive engine.
    bool by_size = false;
};

// Where a run starts, for the engines that resume.
struct start_point {
    size_point size;
    std::optional<std::uint64_t> residue;
    double time_left = 0; // seconds, 0 for no limit
};

class engine_room {
  public:
    engine_room() = default;
    engine_room(const engine_room &) = delete;
    engine_room &operator=(const engine_room &) = delete;
    engine_room(engine_room &&) = delete;
    engine_room &operator=(engine_room &&) = delete;
    virtual ~engine_room() = default;

    [[nodiscard]] virtual engine id() const noexcept = 0;
    [[nodiscard]] virtual support supports() const noexcept = 0;
    // The cheapest plan of this engine for the request within its budget.
    [[nodiscard]] virtual candidate estimate(const request_facts &r) const = 0;
    [[nodiscard]] virtual engine_outcome run(const problem &p, const plan &pl, const start_point &from,
                                             run_control &control) const = 0;
};

// Every engine, in the order the planner prefers among equal estimates.
std::span<const engine_room *const> engine_rooms() noexcept;
const engine_room &room_of(engine e);

// Threads share the memory bus: past the first, each adds only part of one
// thread's speed.
constexpr double share_of_each_further_thread = 0.4;
constexpr double effective_threads(int threads) noexcept
{
    return 1 + share_of_each_further_thread * static_cast<double>(threads - 1);
}

// Work, in sums, that makes a further thread worth starting: starting one
// costs about as much as a few thousand sums, and a small search would spend
// more time starting every hardware thread than searching.
constexpr double sums_per_started_thread = 65536;

// Tables stay at or below 2^32 entries, so low masks fit 32 bits.
constexpr int max_low_bits = 32;

// The meet in the middle's plan over range for n values; threads: what the
// caller asked for, `adapt` when that was the default of every hardware
// thread, which a small search does not need.
candidate plan_mitm(int n, int threads, bool adapt, std::size_t budget, mask_range range);

// The residue bits of the quarters engine's plan for n values.
int quarters_residue_bits(int n) noexcept;

// A size in bytes as the messages give it.
std::string bytes_text(double bytes);

} // namespace zeroset::detail
