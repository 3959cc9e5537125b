// zeroset: the exact, numerically smallest nonempty subset of an array of
// integers whose values add up to a target.
//
// Subsets compare as binary numbers, highest index first: subset S is smaller
// than subset R when the highest index in exactly one of them is in R. For up
// to 64 values a subset is a 64-bit mask (bit i set means value i belongs to
// it) and this order is plain unsigned order of masks. The ordered search
// space of n <= 64 values is the masks 1 .. 2^n - 1; shards, resumed searches
// and the proven part of a stopped search are ranges of it.
//
// Answers come in one of two orders (options::ranking): numerically smallest
// first, or fewest values first and, among subsets of as many values,
// numerically smallest first. Either way the space is searched in mask order,
// so shards and resume points mean the same in both.
//
// Every operation is a free function over plain values; there is no global
// state, so any number of searches may run at once. Invalid input and options
// are rejected with zeroset::error before any search starts.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset {

// What kind of rejection an error is, so that a caller can map it to its own
// conventions (a usage error, an out-of-memory condition) without reading text.
enum class error_kind {
    invalid_input,   // what the caller hands in: a range outside the masks of the values
    invalid_options, // an option out of its range or a combination that does not exist
    no_plan,         // no engine fits the memory budget (or the engine asked for cannot run)
    out_of_memory,   // the system refused memory that the plan fits in
};

// Every rejection of the library: what is wrong and, where one exists, the
// limit that was exceeded and what would lift it. An error about one value
// names it by its index: what() is "value I: " followed by reason(). An
// error about one option's own value (out of its range, or not a point of
// this space) names the option by its member of `options`.
class error : public std::invalid_argument {
  public:
    explicit error(const std::string &reason, error_kind kind = error_kind::invalid_input);
    error(const std::string &reason, error_kind kind, std::string option);
    error(std::size_t value, const std::string &reason, error_kind kind = error_kind::invalid_input);

    [[nodiscard]] error_kind kind() const noexcept { return kind_; }
    // The index of the value the error concerns, when it concerns one.
    [[nodiscard]] std::optional<std::size_t> value() const noexcept { return value_; }
    // what() without the value's index.
    [[nodiscard]] const std::string &reason() const noexcept { return reason_; }
    // The member of `options` that the error concerns ("limit", "threads"),
    // or empty: for several options together, the input or the system.
    [[nodiscard]] const std::string &option() const noexcept { return option_; }

  private:
    error_kind kind_;
    std::optional<std::size_t> value_;
    std::string reason_;
    std::string option_;
};

enum class order {
    smallest, // numerically smallest first: plain mask order
    fewest,   // fewest values first, then numerically smallest
};

// "smallest" or "fewest".
const char *to_string(order o) noexcept;

enum class engine {
    automatic, // the plan that does the least work within the memory budget
    mitm,      // meet in the middle: any values, at most 64 of them
    dp,        // reachable sums as bitsets: any count, values of bounded span
    ksum,      // fewest order only: subsets of 1, 2, 3, ... values in turn, each
               // size by a meet in the middle over its subsets; any count of values
    quarters,  // the values in four quarters, the sums of two meeting those of
               // the other two one residue class at a time: the meet in the
               // middle's work in the fourth root of the space's memory; any
               // values, up to max_quarters_values of them (see residue_range)
    lattice,   // values of several components only: the system A x = b solved by
               // basis reduction and enumeration of the short vectors of its
               // kernel lattice; whole searches only (no shard, resume point
               // or ranges of the caller's)
};

// The most values the quarters engine takes: its tables grow as 2^(n/4).
inline constexpr std::size_t max_quarters_values = 96;

// "auto", "mitm", "dp", "ksum", "quarters" or "lattice".
const char *to_string(engine e) noexcept;
// The inverse of to_string; nullopt for any other text.
std::optional<engine> engine_from_string(std::string_view text) noexcept;

// Part `part` of `of` (1 <= part <= of) of the ordered search space: the
// masks 1 .. 2^n - 1 cut into `of` contiguous ranges of nearly equal size,
// larger ones first. The parts are disjoint and their union is the whole
// space; a part may be empty when `of` exceeds the number of masks.
struct shard {
    std::uint64_t part = 1;
    std::uint64_t of = 1;
};

// A contiguous range of the ordered search space, both ends inclusive.
// Empty when last < first.
struct mask_range {
    std::uint64_t first = 1;
    std::uint64_t last = 0;

    [[nodiscard]] bool empty() const noexcept { return last < first; }
    // The number of masks in the range, as a double (it can be 2^64 - 1).
    [[nodiscard]] double size() const noexcept;
};

// Where a search by size (ksum) stands: every subset of fewer than `size`
// values has been searched, and of the subsets of `size` values those whose
// highest index is below `top`.
struct size_point {
    std::size_t size = 1;
    std::size_t top = 0;
};

// The units of work of the quarters engine: the residues 0 .. 2^b - 1 of
// the sums of the two lower quarters modulo 2^b, where b (plan::residue_bits)
// depends only on the number of values. Every subset outside its ordered
// pass belongs to exactly one residue. The engine first searches the masks
// below 2^plan::ordered_bits (also a function of the number of values) in
// mask order, then every residue in turn.
// - A shard (options::part, with engine::quarters asked for by name; the
//   automatic plan never cuts residues) is a contiguous part of the
//   residues, cut as shard_range cuts masks; the first part also holds the
//   ordered pass. The parts together hold every subset once: the answer of
//   the whole is the first `limit` of the union of the parts' answers in the
//   ranking, and the count the sum of their counts.
// - A resume point is a residue (options::resume_residue): every residue of
//   the part below it is settled, and so is the ordered pass. A stopped
//   search reports it as result::proven_residue.
// - result::proven_below, in the part that holds the ordered pass, is where
//   that pass stands: at most 2^ordered_bits, and 2^ordered_bits once it is
//   done (a resumed search has done it), for any number of values: residues
//   settle in no mask order, so no longer prefix of the masks is proven. Only
//   a search of at most 64 values that is done, as with every engine, proves
//   every mask of its range (one past its last). For parts after the first
//   it is 0.
struct residue_range {
    std::uint64_t first = 1;
    std::uint64_t last = 0;

    [[nodiscard]] bool empty() const noexcept { return last < first; }
};

// The masks of `part` of n values; n must be 0..64 and the shard valid.
mask_range shard_range(int n, shard part);

// For a caller that hands out the space itself, across processes: ranges to
// search one after another, with the tables built once for all of them.
// Both calls come from one thread at a time, but not always the same one;
// each should return promptly, as the search threads wait on it. Either may
// throw: the search then ends as soon as every thread has seen it, and find
// rethrows that exception to its caller.
struct range_source {
    // The next range to search, or nullopt when there is no more. A range
    // that is not empty must lie within the masks of the values (1 .. 2^n - 1);
    // find throws error for one that does not.
    std::function<std::optional<mask_range>()> next;
    // A range from next() is settled: searched to its end, or up to where
    // its masks exceed the `limit` smallest found so far. `found` holds the
    // masks found in it among those smallest, increasing. May be empty.
    std::function<void(const mask_range &range, const std::vector<std::uint64_t> &found)> done;
};

// For a caller that hands out the quarters engine's residues itself, across
// processes: ranges of residues (within 0 .. 2^plan::residue_bits - 1) to
// search one after another in one search, whose threads take the residues
// of each range a few at a time as they finish, with the tables built once
// for all of them. The range that starts at residue 0 holds the ordered
// pass too: handed out first, the search searches the pass before it
// (unless options::resume_residue says that an earlier run has); handed out
// later, find throws error. Both calls come from one thread at a time, but
// not always the same one; each should return promptly, as the search
// threads wait on it. Either may throw: the search then ends as soon as
// every thread has seen it, and find rethrows that exception to its caller.
struct result;
struct residue_source {
    // The next range to search, or nullopt when there is no more; find
    // throws error for one that lies outside the residues.
    std::function<std::optional<residue_range>()> next;
    // A range from next() is settled. `settled` says what it proved as the
    // search of that part of the residues alone would (its plan's residues
    // are the range, proven_residue one past its last, its count that of
    // the range's subsets), but for its subsets: the first `limit` that the
    // whole search has found so far, each a true sum, which may lie in other
    // ranges. These are what let the search skip the range's subsets that
    // come after them, so the claims of the ranges (claim_of) combine into
    // the claim of the whole. May be empty.
    std::function<void(const residue_range &range, const result &settled)> done;
};

// Sums near the target: every sum from target - below to target + above,
// both inclusive, in the values' units. Answers are ranked by their
// difference from the target (|sum - target|) first, and among subsets as
// far from it by the order asked; a subset's sum says its difference. The
// search goes through the differences in turn (0, then 1 below and above,
// ...), each by the plan of a search for that sum, until `limit` subsets are
// found, so that "proven" means that no subset nearer the target, or as near
// and earlier in the order, lies within the band. A stopped search proves
// the subsets of the differences it searched whole (result::proven_first)
// and no mask (proven_below 0).
struct band {
    std::uint64_t below = 0;
    std::uint64_t above = 0;
};

// The most worker threads a search takes, and the most subsets it keeps.
inline constexpr int max_threads = 1024;
inline constexpr std::size_t max_limit = 1'000'000;

// The memory budget that options::memory_budget = 0 stands for: half of the
// memory this process may use, which is the physical memory or, when lower,
// the limit of the control group (container) that it runs in.
[[nodiscard]] std::size_t default_memory_budget() noexcept;

struct options {
    engine method = engine::automatic;
    // Worker threads, at most max_threads; 0 means up to every hardware
    // thread, fewer when the search is too small to gain from them.
    int threads = 0;
    // Bytes that the search tables may take; 0 means default_memory_budget().
    std::size_t memory_budget = 0;
    // The number of subsets wanted, the first ones in the ranking; 1 to max_limit.
    std::size_t limit = 1;
    order ranking = order::smallest;
    // Fewest order: consider only subsets of at most this many values (0: no
    // bound). "None" then means that no subset of up to max_size values adds
    // up: a plan by size whose tables cannot reach the bound within the
    // memory budget is refused (no_plan). Without a bound, ksum goes up in
    // size while the next size fits the memory budget and, given a time
    // limit, the time left; past the last that fits, the search ends
    // stopped, with what it settled (see result::proven_first), and resuming
    // it needs a larger budget.
    std::size_t max_size = 0;
    // Also count the subsets that add up to the target (result::count and
    // result::counted_sizes): in the smallest order every one of the searched
    // range; in the fewest order those of the answer's size, the fewest, by
    // every engine and plan (dp, which keeps no sizes apart, refuses a count
    // in that order). The search then covers the whole range (of that size),
    // even when its first subsets are found early.
    bool count = false;
    // Seconds after which the search stops as by a stop request; 0 for none.
    double time_limit = 0;
    // Honoured within about 100 ms; the result then has status stopped.
    std::stop_token stop;
    // Called with the fraction of the space covered, 0 to 1, never lower than
    // the one before (a plan that searches by size first and then
    // exhaustively shares the fraction between them), at most about ten times
    // a second and never from two threads at once, but not always from the
    // thread that called find. It should return promptly. It may throw: the
    // search then ends and find rethrows the exception.
    std::function<void(double)> progress;
    // Search only this part of the ordered space (mitm; dp takes only 1/1;
    // quarters: this part of its residues).
    shard part;
    // Treat every mask below this one as already searched: the search covers
    // masks >= resume_from of the shard. 0 or 1 searches the whole shard;
    // the proven_below of a finished search (one past the shard's last mask)
    // leaves nothing to search; a point beyond that is rejected.
    std::uint64_t resume_from = 0;
    // ksum: resume from this point (sizes below it searched; of its size, the
    // subsets whose highest index is below its top). A count covers whole
    // sizes: it resumes only at a size's start (top 0), where a stopped count
    // stands.
    std::optional<size_point> resume_at;
    // quarters: resume from this residue of the part (see residue_range).
    std::optional<std::uint64_t> resume_residue;
    // Sums within this band about the target (see band); nullopt: the target
    // only. It takes no shard, resume point or ranges of the caller's (a
    // stopped search resumes nowhere: its proven point is no mask), and a
    // count only in the smallest order, where it counts every subset within
    // the band.
    std::optional<band> tolerance;
    // When next is set, the search covers the ranges it gives instead of
    // the shard (mitm only). The result then holds the smallest subsets
    // found in all of them, its status says whether every one was settled,
    // and progress is not reported: the caller knows what it handed out.
    range_source ranges;
    // When next is set, the quarters engine (asked for by name) covers the
    // ranges of residues it gives instead of the part's. The result then
    // holds the first subsets found in all of them, its status says whether
    // every one was settled, it has no proven point (proven_residue nullopt,
    // proven_below 0), and progress is not reported.
    residue_source residues;
};

// What a search will do, and what it will cost.
struct plan {
    engine method = engine::mitm;
    int threads = 1;

    // mitm: the low `low_bits` values are tabled, the high `high_bits` are
    // enumerated. dp: both 0.
    int low_bits = 0;
    int high_bits = 0;
    // dp: the sums each row of the table spans at its widest.
    std::uint64_t dp_span = 0;
    // quarters: how many values each quarter holds, lowest first; the
    // residues modulo 2^residue_bits that are its units of work, and those
    // of them that this search takes; and the masks below 2^ordered_bits,
    // searched first in mask order by mitm with low_bits and high_bits.
    std::array<int, 4> quarter_sizes{};
    int residue_bits = 0;
    residue_range residues;
    int ordered_bits = 0;
    std::size_t table_bytes = 0;
    // Sums computed or looked up (mitm) or bitset words combined (dp).
    double work = 0;
    // On this machine, from a fixed cost per unit of work and the threads.
    double estimated_seconds = 0;
    // The range of the ordered space searched (n <= 64).
    mask_range range;

    // ksum: what each size it will try costs, from the first; the search
    // stops before a size that is not listed.
    struct size_cost {
        std::size_t size = 0;
        double table_entries = 0; // subsets of the smaller half
        double lookups = 0;       // subsets of the larger half, at most
        std::size_t table_bytes = 0;
        double estimated_seconds = 0;
    };
    std::vector<size_cost> sizes;
};

struct subset {
    std::vector<std::size_t> indices;  // ascending
    std::optional<std::uint64_t> mask; // for n <= 64
    // The target's, or with a tolerance the subset's own; through the
    // several-components find, the first component's.
    std::int64_t sum = 0;
    // Through the several-components find: each component's sum, in the
    // order of the columns (with one column, that one); empty otherwise.
    std::vector<std::int64_t> sums;
};

// A subset of at most 64 values as its mask, from its indices (each below
// 64), and back: the indices of the mask's set bits, ascending.
std::uint64_t mask_of(std::span<const std::size_t> indices) noexcept;
std::vector<std::size_t> indices_of(std::uint64_t mask);

// Whether subset a (its indices, ascending) comes before subset b in the
// ranking: the order of result::subsets, whichever engine found them.
bool before(order ranking, std::span<const std::size_t> a, std::span<const std::size_t> b) noexcept;

enum class status {
    found,   // subsets holds the first `limit` subsets in the ranking, or all there are
    none,    // proven: no subset in the searched range adds up to the target
    stopped, // stopped before the answer was proven
};

const char *to_string(status s) noexcept;

struct result {
    status outcome = status::none;
    // In the ranking's order. When stopped: the subsets found so far, each a
    // true sum to the target. In the smallest order, those below proven_below
    // are the smallest there are (up to limit of them); those above it may
    // yet have smaller ones. In the fewest order, they are the first among
    // the masks below proven_below and those found above it; a subset of
    // fewer values may yet lie above it.
    std::vector<subset> subsets;
    // With options::count, once the search is proven: how many subsets of the
    // sizes counted_sizes holds add up to the target (2^64 - 1 stands for that
    // many or more, which only more than 64 values can reach).
    std::optional<std::uint64_t> count;
    // With count: the numbers of values of the subsets counted, least and
    // most, both inclusive. In the smallest order, 1 to n; in the fewest
    // order, the answer's size alone (no subset of fewer values adds up, and
    // larger ones were not counted), or 1 to the bound (n without one) when
    // none adds up.
    struct size_span {
        std::size_t least = 1;
        std::size_t most = 0;
    };
    std::optional<size_span> counted_sizes;
    // How many of subsets, from the first, are proven to be the first in the
    // ranking: all of them unless stopped. A stopped search proves those
    // below proven_below in the smallest order, and in the fewest order those
    // that the search by size settled (proven_size); it is found instead of
    // stopped when these are `limit` (without count). So a search asked for
    // limit + 1 to learn whether another subset adds up has proven its first
    // `limit` when proven_first reaches them. The automatic plan that searches
    // the small sizes first and then exhaustively keeps, when the exhaustive
    // engine stops, what those sizes found and proved (used then says ksum).
    std::size_t proven_first = 0;
    // ksum: how far the search by size has come; a stopped search resumes
    // here with options::resume_at.
    size_point proven_size;
    // quarters, once its ordered pass is done: every residue of the plan's
    // below this one is settled; a stopped search resumes here with
    // options::resume_residue.
    std::optional<std::uint64_t> proven_residue;
    plan used;
    // Every mask of the range below this one has been searched (n <= 64): a
    // stopped search resumes here with options::resume_from. Once the answer
    // is proven it is last + 1 of the range (0 when that is 2^64), whatever
    // the engine. A stopped search by size (ksum) proves sizes, not masks:
    // 0 (see proven_size). Past 64 values it is 0, but for the quarters
    // engine's ordered pass (see residue_range).
    std::uint64_t proven_below = 0;
    // What it cost.
    double work_done = 0; // sums (mitm) or bitset words (dp)
    double seconds = 0;
    std::size_t peak_table_bytes = 0;
};

// The values a search takes: any signed 64-bit values and target. Sums are
// exact: a subset is an answer when its values add up to the target in whole
// numbers, even where they, or some of them, add up to more than 64 bits
// hold. Where sums may pass 64 bits the engines match them modulo 2^64 and
// confirm every match in exact arithmetic, so the answers, the counts and
// what is proven are the same as for narrower values; dp still takes only
// values whose sums span a table that fits.

// The plan that find would follow, without searching (for values that
// share a factor, the plan of the values divided by it). Throws error for
// invalid input or options, or when no engine fits the budget.
[[nodiscard]] plan make_plan(std::span<const std::int64_t> values, std::int64_t target, const options &opts = {});

// The numerically smallest nonempty subsets of values that add up to target.
// Values that all share a factor reach only its multiples: a target that is
// none is answered as proven none without a search (the result as the
// search would write it), and the search of one that is runs on the values
// divided by the factor, whose sums span that much less.
// Throws error for invalid input or options, when no engine fits, or (kind
// out_of_memory) when the system refuses the memory of the plan; rethrows
// what a callback threw. Every thread it starts is joined before it returns
// or throws.
[[nodiscard]] result find(std::span<const std::int64_t> values, std::int64_t target, const options &opts = {});

// Values of several components each (net and VAT, an amount in two
// currencies, the rows of a 0-1 system A x = b): value i is the vector
// (columns[0][i], ..., columns[m-1][i]), and a subset adds up when, in every
// component, its values add up exactly to that component's target. Every
// column holds as many values; targets holds one per column. Options, plans,
// shards, resume points, counts, stops and what is proven mean what they
// mean for one component (one column is exactly the one-component search).
//
// Each column is searched divided by the factor its values share (a target
// that is no multiple of it is answered as proven none without a search).
// Where the spans of the components' sums multiply to at most 2^62, the
// components are searched as one value each that encodes them all exactly
// (component c's sum times the product of the spans before it), with every
// engine, dp included; a target component that no subset's sums span is
// answered as proven none without a search. Otherwise the components are
// searched as one value each that mixes them modulo 2^64 by fixed odd
// multipliers, every match of the mixed sums confirmed component by
// component in exact arithmetic; dp, which needs sums of a bounded span, is
// then refused (no_plan). Throws error for no column, columns of unequal
// lengths or targets not one per column (invalid_input), a tolerance with
// more than one column (invalid_options), and as the one-component find does.
[[nodiscard]] plan make_plan(std::span<const std::span<const std::int64_t>> columns,
                             std::span<const std::int64_t> targets, const options &opts = {});
[[nodiscard]] result find(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                          const options &opts = {});

// Waits until `deadline` unless `stop` is asked for first: true when the
// deadline came, false at once when a stop is or was asked for. The one
// timer of the library's runs (options::time_limit), for callers that keep
// their own clock beside a search.
bool sleep_until(const std::stop_token &stop, std::chrono::steady_clock::time_point deadline);

} // namespace zeroset
