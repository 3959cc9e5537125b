// Checkpoints and the ordered ledger behind them, shared by `zeroset find
// --checkpoint` and the MPI runner.
//
// A search that may be interrupted hands its space out as ordered ranges
// (options::ranges) and keeps a ledger of which are settled. Everything below
// the lowest range not yet settled is proven; that point and the smallest
// subsets found so far are what a checkpoint file holds, so a restart goes on
// from there instead of from the start.
#pragma once

#include "cli.h"

#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeroset::cli {

// The space of a search cut into aligned ranges and handed out in increasing
// order; thread-safe. Ranges above the `limit` smallest masks found so far
// are never handed out, and the answer is proven once every range below them
// is settled.
class ledger {
  public:
    // `space`: the masks to search; every mask below `start` counts as settled,
    // with `earlier` the masks found there (increasing). `step`: ranges end at
    // multiples of it (a power of two, so that they hold whole high masks).
    ledger(zeroset::mask_range space, std::uint64_t start, std::vector<std::uint64_t> earlier, std::size_t limit,
           std::uint64_t step);

    // The next range to search; nullopt once none is left below the answer,
    // or after stop().
    std::optional<zeroset::mask_range> next();
    // A range from next() is settled with these masks found in it.
    void done(const zeroset::mask_range &range, const std::vector<std::uint64_t> &found);
    // Adds masks found outside done(), e.g. by a search stopped mid-range.
    void add_found(std::span<const std::uint64_t> masks);
    // Every mask handed out below `point` (0: 2^64) is settled: for the one
    // search that took every range, the point below which it searched every
    // mask, since it may stop inside a range. A range cut by it is settled by
    // done() no more.
    void settle_below(std::uint64_t point);
    // Hands out no more ranges.
    void stop();

    struct state {
        // Every mask of the space below it is settled; space.last + 1 (0 for
        // 2^64) once all is.
        std::uint64_t proven_below = 0;
        std::vector<std::uint64_t> found; // the `limit` smallest, increasing
        bool complete = false;            // the answer is proven
        double settled_fraction = 0;      // of the space's masks
        std::uint64_t changes = 0;        // grows with every change
    };
    [[nodiscard]] state snapshot() const;

    // A range_source over this ledger, for zeroset::find.
    zeroset::range_source source();

  private:
    [[nodiscard]] std::uint64_t proven_below_locked() const;
    [[nodiscard]] bool complete_locked() const;

    zeroset::mask_range space_;
    std::size_t limit_;
    std::uint64_t step_;
    mutable std::mutex mutex_;
    std::uint64_t next_first_ = 0;
    bool handed_all_ = false; // every range up to space.last was handed out
    bool stopped_ = false;
    std::map<std::uint64_t, std::uint64_t> outstanding_; // first -> last
    std::vector<std::uint64_t> found_;
    double settled_masks_ = 0;
    std::uint64_t changes_ = 0;
};

// The values a search with a checkpoint takes and what they add up to: one
// column and its target, or the columns of several components and a target
// each (as zeroset::find of columns takes them). Views: the values outlive it.
struct searched_values {
    searched_values(std::span<const std::int64_t> values, std::int64_t target);
    searched_values(const input &values, std::int64_t target);

    std::vector<std::span<const std::int64_t>> columns; // the first column first
    std::vector<std::int64_t> targets;                  // one a column

    [[nodiscard]] std::size_t size() const noexcept { return columns.front().size(); }
    [[nodiscard]] bool several() const noexcept { return columns.size() > 1; }
    // The first column's value i and target, which the checkpoint holds.
    [[nodiscard]] std::span<const std::int64_t> first() const noexcept { return columns.front(); }
    [[nodiscard]] std::int64_t target() const noexcept { return targets.front(); }
    // The question's fingerprint: every column and target.
    [[nodiscard]] std::string fingerprint() const;
    // The library's plan, search and resumable search of them.
    [[nodiscard]] zeroset::plan plan(const zeroset::options &opts) const;
    [[nodiscard]] zeroset::result find(const zeroset::options &opts) const;
    [[nodiscard]] zeroset::result
    find_resumable(const zeroset::options &opts, const zeroset::claim &from, double stretch,
                   const std::function<void(const zeroset::claim &, bool)> &reached) const;
    // Whether the values at these indices add up to every target, exactly;
    // the first that does not when one does not (nullopt when all do).
    [[nodiscard]] std::optional<std::size_t> missed(const std::vector<std::size_t> &indices) const;
    // Each subset's sums as a search of them writes them: every target.
    void put_sums(zeroset::result &r) const;
};

// What a checkpoint file holds: the question, and how far its answer got.
struct checkpoint {
    std::string fingerprint;
    std::size_t values = 0;
    std::int64_t target = 0;
    std::size_t limit = 1;
    std::optional<zeroset::mask_range> space; // n <= 64
    std::uint64_t proven_below = 0;           // n <= 64; 0 with complete when past 2^64 - 1
    bool complete = false;
    std::vector<std::vector<std::size_t>> subsets; // increasing; index sets
    // The quarters engine: its residues modulo 2^bits, the part of them
    // searched, and every residue of the part below `proven` settled with
    // the masks below 2^ordered_bits (nullopt: not even those yet). Its
    // subsets are the first `limit` found so far, each a true sum; proven_below
    // is then what the masks below 2^ordered_bits prove.
    // While `proven` is nullopt, the masks of the ordered pass below
    // `ordered_below` are settled (1: none yet).
    struct residue_state {
        int bits = 0;
        zeroset::residue_range range;
        std::optional<std::uint64_t> proven;
        std::uint64_t ordered_below = 1;
    };
    std::optional<residue_state> residues;
};

nlohmann::ordered_json to_json(const checkpoint &c);
// Reads a checkpoint; nullopt when the file does not exist. Throws
// input_error for a file that is not a checkpoint.
std::optional<checkpoint> read_checkpoint(const std::string &path);
// Throws input_error (status 2) when `saved` belongs to another question
// than `expected`: another input, target, limit or part of the space.
void check_same_question(const checkpoint &saved, const checkpoint &expected, const std::string &path);
// Writes the file durably and atomically (write_file_atomically).
void write_checkpoint(const std::string &path, const checkpoint &c);

// The checkpoint of `question` (the quarters engine's, with its part of the
// residues) for a search of that part that stands at `now`, whose ordered
// pass is of the masks below 2^ordered_bits.
checkpoint checkpoint_of(const checkpoint &question, const zeroset::claim &now, int ordered_bits);

// What became of a checkpoint's writes during a search. A write that fails
// while the search goes on is told at once through `tell` (from whichever
// thread wrote), once until a write succeeds again; the last write's failure
// is not told, as the caller says it after the answer. `unwritten` says why
// the file is not up to date (empty when the last write succeeded).
class checkpoint_report {
  public:
    explicit checkpoint_report(std::function<void(const std::string &)> tell = {}) : tell_(std::move(tell)) {}
    void failed(const std::string &why, bool last = false);
    void written();
    [[nodiscard]] std::string unwritten() const;

  private:
    std::function<void(const std::string &)> tell_;
    mutable std::mutex mutex_;
    std::string unwritten_;
};

// Rewrites the checkpoint file from a ledger at most every `interval`, when it
// changed, on a thread of its own; and once more on finish(). The first write
// comes before the constructor returns, and throws what writing throws:
// nothing is searched for a file that cannot be kept. Later failures go to
// `report` (when given), and the thread tries again at the next interval.
class checkpoint_writer {
  public:
    checkpoint_writer(std::string path, checkpoint question, const ledger &book, std::chrono::milliseconds interval,
                      checkpoint_report *report = nullptr);
    // The same for a search that keeps its own state: `changes` counts its
    // changes, `state` is its checkpoint now; both are called from the
    // writer's thread and from finish().
    checkpoint_writer(std::string path, std::function<std::uint64_t()> changes, std::function<checkpoint()> state,
                      std::chrono::milliseconds interval, checkpoint_report *report = nullptr);
    checkpoint_writer(const checkpoint_writer &) = delete;
    checkpoint_writer &operator=(const checkpoint_writer &) = delete;
    checkpoint_writer(checkpoint_writer &&) = delete;
    checkpoint_writer &operator=(checkpoint_writer &&) = delete;
    ~checkpoint_writer();

    // Stops the thread and writes the final state; throws what writing throws.
    void finish();
    // The checkpoint of the ledger's state now.
    [[nodiscard]] checkpoint current() const;

  private:
    bool write_if_changed(); // whether it wrote
    void stop_thread();

    std::string path_;
    std::function<std::uint64_t()> changes_;
    std::function<checkpoint()> state_;
    std::chrono::milliseconds interval_;
    checkpoint_report *report_;
    std::uint64_t written_changes_ = ~std::uint64_t{0};
    std::jthread thread_; // waits by zeroset::sleep_until, which its stop ends
};

// Where a search with a checkpoint starts: its question, and what an earlier
// run proved (nothing without a file).
struct resume_point {
    checkpoint question;              // with proven_below at the start of the space
    std::uint64_t start = 0;          // n <= 64: the first mask not yet settled
    std::vector<std::uint64_t> found; // masks found below start
    bool complete = false;            // the earlier run proved the answer
    std::vector<std::vector<std::size_t>> complete_subsets;
    std::optional<checkpoint> saved; // the file as it was read
};
// Reads and checks the file (when it exists) against the question.
resume_point load_resume_point(const std::string &path, const find_request &request, const searched_values &values);

// The masks of `space` cut for `ranks` searching it: a power of two of at
// least 2^low_bits, so that ranges hold whole high masks, and small enough
// that each rank gets many ranges (the last ones keep every rank busy) and
// no range lasts much longer than a second at `seconds_per_mask`.
std::uint64_t range_step(zeroset::mask_range space, int low_bits, int ranks, double seconds_per_mask);

// Options whose plan suits searching about `share` masks out of the space
// of n values: a table sized for a rank's part, not for the whole.
zeroset::shard planning_shard(int n, double share);

// The result of a search from its ledger: the subsets found, proven or not.
zeroset::result result_from(const ledger::state &s, std::int64_t target, zeroset::mask_range space);

// Into the ledger, what the one search that took every range of it proved
// beyond the ranges it reported done: the subsets it found, and the point
// below which it searched every mask (the library reports it as a result, not
// as a range done). A search found the answer when its subsets are proven
// the smallest, even stopped inside a range (status found), and then all up
// to the last of them is settled.
void settle_from(ledger &book, const zeroset::result &searched);

// The result a complete checkpoint holds, without searching.
zeroset::result result_from(const resume_point &p, const searched_values &values);

// `zeroset find --checkpoint`: the search of the request, written to its
// checkpoint file as it goes. The caller prints the result. The file is
// written first, before anything is searched, and a checkpoint that cannot
// be written then throws; one whose write fails later does not lose the
// search: `report` is told at once, and the result comes back.
zeroset::result find_with_checkpoint(const find_request &request, const searched_values &values, zeroset::options opts,
                                     const std::function<void(double)> &progress, checkpoint_report &report);

} // namespace zeroset::cli
