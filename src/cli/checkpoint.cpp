/*
 * Makes a long search resumable. A ledger hands out ranges of masks and records which are settled,
 * a writer thread saves its snapshots to a file, and a later run reads that file, checks that it
 * belongs to the same question and goes on from the proven point. find_with_checkpoint ties this
 * together and chooses between ranges under a ledger, residues in timed stretches, and one whole
 * run that cannot resume. For masks, proven_below is one past the last settled mask, so a value
 * that wrapped to 0 stands for 2^64.
 */
#include "checkpoint.h"

#include "files.h"
#include "json_fields.h"
#include "record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

// 2: the residues of the quarters engine (version 1 has none).
constexpr int checkpoint_version = 2;

// Keeps into sorted, without duplicates and cut to the smallest `limit` masks; the new masks may
// come in any order. With {3, 9}, new masks {5, 3} and limit 2 the result is {3, 5}. An empty span
// just puts into in order.
void merge_masks(std::vector<std::uint64_t> &into, std::span<const std::uint64_t> masks, std::size_t limit)
{
    into.insert(into.end(), masks.begin(), masks.end());
    std::sort(into.begin(), into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
    if (into.size() > limit) {
        into.resize(limit);
    }
}

// Bit i stands for value i, so {0, 3} gives 9. Each index must be below 64, as a wider shift is
// undefined; the callers use this only where the values number at most 64.
std::uint64_t mask_of(const std::vector<std::size_t> &indices)
{
    std::uint64_t m = 0;
    for (const std::size_t i : indices) {
        m |= std::uint64_t{1} << i;
    }
    return m;
}

std::vector<std::size_t> indices_of(std::uint64_t mask)
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < 64; ++i) {
        if (((mask >> i) & 1U) != 0) {
            indices.push_back(i);
        }
    }
    return indices;
}

} // namespace

// The limit is raised to at least 1 because next() and complete_locked() call found_.back() once
// the size equals the limit, which must not happen on an empty list. Masks before the start count
// as settled, so progress of a resumed search does not begin at zero. A start past the end of the
// space means that nothing is left to hand out.
ledger::ledger(zeroset::mask_range space, std::uint64_t start, std::vector<std::uint64_t> earlier, std::size_t limit,
               std::uint64_t step)
    : space_(space), limit_(std::max<std::size_t>(limit, 1)), step_(std::max<std::uint64_t>(step, 1)),
      next_first_(std::max(space.first, start))
{
    merge_masks(found_, earlier, limit_);
    handed_all_ = space.empty() || next_first_ > space.last;
    if (!space.empty()) {
        settled_masks_ = handed_all_ ? space.size() : static_cast<double>(next_first_ - space.first);
    }
}

std::optional<zeroset::mask_range> ledger::next()
{
    const std::lock_guard lock(mutex_);
    if (stopped_ || handed_all_) {
        return std::nullopt;
    }
    if (found_.size() == limit_ && next_first_ > found_.back()) {
        return std::nullopt; // all that is left lies above the answer
    }
    // The step has to be a power of two: setting its low bits ends the range at the next multiple,
    // so only the first range can be short. From 5 with step 8 the ranges are 5 .. 7, 8 .. 15 and
    // so on. The OR cannot overflow, as an addition near 2^64 could.
    zeroset::mask_range r{next_first_, std::min(space_.last, next_first_ | (step_ - 1))};
    // At the end of the space next_first_ stays put, because last + 1 would wrap to 0 when the
    // space ends at 2^64 - 1; handed_all_ carries that state instead.
    if (r.last == space_.last) {
        handed_all_ = true;
    } else {
        next_first_ = r.last + 1;
    }
    outstanding_.emplace(r.first, r.last);
    return r;
}

// A range must come back exactly as it was handed out. Erasing it and merging its finds happen
// under one lock, so a snapshot cannot show the range as settled while its subsets are still
// absent. A report that does not match is dropped whole, which keeps the settled count from
// growing twice.
void ledger::done(const zeroset::mask_range &range, const std::vector<std::uint64_t> &found)
{
    const std::lock_guard lock(mutex_);
    const auto it = outstanding_.find(range.first);
    if (it == outstanding_.end() || it->second != range.last) {
        return; // not handed out here, or reported twice
    }
    outstanding_.erase(it);
    settled_masks_ += range.size();
    merge_masks(found_, found, limit_);
    ++changes_;
}

void ledger::add_found(std::span<const std::uint64_t> masks)
{
    const std::lock_guard lock(mutex_);
    merge_masks(found_, masks, limit_);
    ++changes_;
}

// Settles the handed-out masks below point, where 0 means 2^64 and so settles them all. A range
// that point cuts is split. With 16 .. 31 and 32 .. 47 outstanding and point 40, the first goes,
// 32 .. 39 is counted and 40 .. 47 stays. Masks not yet handed out are not touched, so next_first_
// still bounds what is proven.
void ledger::settle_below(std::uint64_t point)
{
    const std::lock_guard lock(mutex_);
    while (!outstanding_.empty()) {
        const auto it = outstanding_.begin();
        const std::uint64_t first = it->first;
        const std::uint64_t last = it->second;
        if (point != 0 && first >= point) {
            break;
        }
        outstanding_.erase(it);
        if (point != 0 && last >= point) {
            settled_masks_ += zeroset::mask_range{first, point - 1}.size();
            outstanding_.emplace(point, last);
            break;
        }
        settled_masks_ += zeroset::mask_range{first, last}.size();
    }
    ++changes_;
}

void ledger::stop()
{
    const std::lock_guard lock(mutex_);
    stopped_ = true;
}

// Ranges can finish out of order, so the proven point is the start of the lowest one still
// outstanding, however many above it are done. The map is ordered by first, which puts that one at
// the front. The caller must hold mutex_.
std::uint64_t ledger::proven_below_locked() const
{
    if (!outstanding_.empty()) {
        return outstanding_.begin()->first;
    }
    return handed_all_ ? space_.last + 1 : next_first_;
}

// Complete also means a full list whose largest mask lies below the proven point: whatever is
// still open could only add larger masks. A full list alone is not enough, as an open range below
// its last mask could still push that mask out. The caller must hold mutex_.
bool ledger::complete_locked() const
{
    if (outstanding_.empty() && handed_all_) {
        return true;
    }
    return found_.size() == limit_ && found_.back() < proven_below_locked();
}

// Takes everything under one lock, so the bound, the finds and the change count belong together. A
// complete ledger reports the end of its space even when a full list ended it early. The fraction
// is a ratio of doubles and is capped at 1 against rounding.
ledger::state ledger::snapshot() const
{
    const std::lock_guard lock(mutex_);
    state s;
    s.complete = complete_locked();
    s.proven_below = s.complete ? space_.last + 1 : proven_below_locked();
    s.found = found_;
    s.settled_fraction = space_.empty() ? 1 : std::min(1.0, settled_masks_ / space_.size());
    s.changes = changes_;
    return s;
}

// The callbacks hold this ledger by pointer, so it must outlive the search that uses them.
zeroset::range_source ledger::source()
{
    return zeroset::range_source{
        [this] { return next(); },
        [this](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) { done(r, found); }};
}

// ---------------------------------------------------------------------------
// The file.

namespace {

// Masks are stored as decimal text because they can use all 64 bits, while many JSON readers are
// exact only up to 2^53. Residues stay at or below 2^40 and are written as plain numbers.
json mask_text(std::uint64_t m)
{
    return std::to_string(m);
}

[[noreturn]] void not_a_checkpoint(const std::string &path, const std::string &what)
{
    throw input_error(path + ": not a zeroset checkpoint: " + what);
}

} // namespace

json to_json(const checkpoint &c)
{
    json subsets = json::array();
    for (const auto &s : c.subsets) {
        json one{{"indices", s}};
        if (c.space) {
            one["mask"] = mask_text(mask_of(s));
        }
        subsets.push_back(std::move(one));
    }
    return json{{"zeroset_checkpoint", checkpoint_version},
                {"fingerprint", c.fingerprint},
                {"values", c.values},
                {"target", c.target},
                {"limit", c.limit},
                {"space", c.space ? json{{"first", mask_text(c.space->first)}, {"last", mask_text(c.space->last)}}
                                  : json(nullptr)},
                {"proven_below", c.space ? mask_text(c.proven_below) : json(nullptr)},
                {"complete", c.complete},
                {"subsets", std::move(subsets)},
                {"residues", c.residues
                                 ? json{{"bits", c.residues->bits},
                                        {"first", c.residues->range.first},
                                        {"last", c.residues->range.last},
                                        {"proven", c.residues->proven ? json(*c.residues->proven) : json(nullptr)}}
                                 : json(nullptr)}};
}

// Gives nullopt when there is no content to read, which the caller takes as a fresh start. What is
// there must be well formed in itself; whether it fits the present search is left to
// check_same_question. The "mask" beside each subset is not read, since it is computed again from
// the indices.
std::optional<checkpoint> read_checkpoint(const std::string &path)
{
    const std::optional<std::string> content = read_whole_file(path, "checkpoint", true);
    if (!content) {
        return std::nullopt;
    }
    const json j = parse_json_file(*content, path, "checkpoint");
    const json_fields r(path, "checkpoint");
    if (!j.is_object()) {
        not_a_checkpoint(path, "a JSON object was expected");
    }
    const int version = r.number<int>(j, "zeroset_checkpoint");
    if (version < 1 || version > checkpoint_version) {
        r.fail("zeroset_checkpoint", "is version " + std::to_string(version) + "; this zeroset reads versions 1 to " +
                                         std::to_string(checkpoint_version));
    }
    checkpoint c;
    c.fingerprint = r.text(j, "fingerprint");
    c.values = r.number<std::size_t>(j, "values");
    c.target = r.number<std::int64_t>(j, "target");
    c.limit = r.number<std::size_t>(j, "limit");
    c.complete = r.boolean(j, "complete");
    // "space" and "proven_below" go together: with a space, both ends and the bound must be masks.
    // A null space is the case of too many values for a 64-bit mask.
    if (!r.get(j, "space").is_null()) {
        const auto first = r.mask(j.at("space"), "first", "space.");
        const auto last = r.mask(j.at("space"), "last", "space.");
        const auto proven = r.mask(j, "proven_below");
        if (!first || !last || !proven) {
            not_a_checkpoint(path, R"("space" and "proven_below" hold masks, or are both null)");
        }
        c.space = zeroset::mask_range{*first, *last};
        c.proven_below = *proven;
    }
    const json &subsets = r.array(j, "subsets");
    for (std::size_t k = 0; k < subsets.size(); ++k) {
        const std::string at = "subsets[" + std::to_string(k) + "].";
        const json &indices = r.array(subsets[k], "indices", at);
        std::vector<std::size_t> s;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            s.push_back(r.number_at<std::size_t>(indices, i, at + "indices"));
        }
        // Later code builds on this: keep_first compares subsets from their last index down, and
        // mask_of shifts by each index.
        if (!std::is_sorted(s.begin(), s.end()) ||
            std::any_of(s.begin(), s.end(), [&](std::size_t i) { return i >= c.values; }) || s.empty()) {
            not_a_checkpoint(path, "a subset's indices must be increasing and below the number of values");
        }
        c.subsets.push_back(std::move(s));
    }
    // The key is asked for only from version 2 on, so that a version 1 file still loads, with no
    // residues.
    if (version >= 2 && !r.get(j, "residues").is_null()) {
        const json &q = j.at("residues");
        checkpoint::residue_state state;
        state.bits = r.number<int>(q, "bits", "residues.");
        state.range.first = r.number<std::uint64_t>(q, "first", "residues.");
        state.range.last = r.number<std::uint64_t>(q, "last", "residues.");
        // The order of the tests matters: bits is known to be 1 to 40 before it is used as a
        // shift. With 10 bits, last may be at most 1023.
        if (state.bits < 1 || state.bits > 40 || state.range.last >= (std::uint64_t{1} << state.bits)) {
            not_a_checkpoint(path, "\"residues\" must be a part of 2^bits residues, bits 1 to 40");
        }
        if (!r.get(q, "proven", "residues.").is_null()) {
            state.proven = r.number<std::uint64_t>(q, "proven", "residues.");
            // Proven is the first residue not yet settled, so last + 1 is allowed and means that
            // the whole part is done.
            if (*state.proven < state.range.first || *state.proven > state.range.last + 1) {
                not_a_checkpoint(path, "\"residues.proven\" lies outside its part of the residues");
            }
        }
        c.residues = state;
    }
    return c;
}

// Refuses a file whose progress would be wrong for this search, beginning with the broadest
// mismatch so that the message names the real cause. The limit has to match too, because a saved
// list was cut to it: one of 5 subsets cannot answer for 10.
void check_same_question(const checkpoint &saved, const checkpoint &expected, const std::string &path)
{
    const std::string advice = "; give the same input and options, or another checkpoint file";
    if (saved.fingerprint != expected.fingerprint || saved.values != expected.values ||
        saved.target != expected.target) {
        throw input_error(path + ": a checkpoint of another input or target (fingerprint " + saved.fingerprint +
                          ", not " + expected.fingerprint + ")" + advice);
    }
    if (saved.limit != expected.limit) {
        throw input_error(path + ": a checkpoint of --limit " + std::to_string(saved.limit) + ", not " +
                          std::to_string(expected.limit) + advice);
    }
    const bool same_space =
        saved.space.has_value() == expected.space.has_value() &&
        (!saved.space || (saved.space->first == expected.space->first && saved.space->last == expected.space->last));
    if (!same_space) {
        throw input_error(path + ": a checkpoint of another part of the space (--shard or --resume-from)" + advice);
    }
    if (saved.residues.has_value() != expected.residues.has_value()) {
        throw input_error(path + ": a checkpoint of " + (saved.residues ? "the quarters engine" : "another engine") +
                          ", and this search is " + (expected.residues ? "by the quarters engine" : "not") +
                          " (--engine, --memory)" + advice);
    }
    if (saved.residues && (saved.residues->bits != expected.residues->bits ||
                           saved.residues->range.first != expected.residues->range.first ||
                           saved.residues->range.last != expected.residues->range.last)) {
        throw input_error(path + ": a checkpoint of another part of the residues (--shard)" + advice);
    }
    // Comparing proven_below - 1 with last avoids last + 1, which can wrap. A complete file is
    // exempt because its bound may be that wrapped 0.
    if (saved.space && !saved.complete &&
        (saved.proven_below < saved.space->first || saved.proven_below - 1 > saved.space->last)) {
        not_a_checkpoint(path, "\"proven_below\" lies outside its space");
    }
}

void write_checkpoint(const std::string &path, const checkpoint &c)
{
    write_file_atomically(path, json_text(to_json(c)), "checkpoint");
}

// ---------------------------------------------------------------------------
// The writer.

checkpoint_writer::checkpoint_writer(std::string path, checkpoint question, const ledger &book,
                                     std::chrono::milliseconds interval)
    : path_(std::move(path)), question_(std::move(question)), book_(book), interval_(interval)
{
    // A file that cannot be written is an error before any search.
    write_if_changed();
    // The wait gives up mutex_ and ends early once finishing_ is set. The lock is also dropped
    // during a write, so that setting finishing_ does not have to wait for the disk. A failed
    // write ends the thread and leaves its message in error_ for finish() to throw, since an
    // exception leaving the thread would terminate the program.
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!finishing_) {
            wake_.wait_for(lock, interval_, [this] { return finishing_; });
            if (finishing_) {
                return;
            }
            lock.unlock();
            try {
                write_if_changed();
            } catch (const std::exception &e) {
                lock.lock();
                error_ = e.what();
                return;
            }
            lock.lock();
        }
    });
}

// Stops and joins the thread but writes nothing: the last state reaches the file through finish()
// alone. After finish() there is no thread left to join.
checkpoint_writer::~checkpoint_writer()
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The join comes first, so that error_ and written_changes_ can be used without the lock and two
// writes cannot overlap. An earlier failure is thrown without another attempt.
void checkpoint_writer::finish()
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (!error_.empty()) {
        throw input_error(error_);
    }
    // Puts in a count that the ledger does not reach, so the last write happens even if nothing
    // changed since the one before.
    written_changes_ = ~std::uint64_t{0};
    write_if_changed();
}

checkpoint checkpoint_writer::current() const
{
    const ledger::state s = book_.snapshot();
    checkpoint c = question_;
    c.proven_below = s.proven_below;
    c.complete = s.complete;
    for (const std::uint64_t m : s.found) {
        c.subsets.push_back(indices_of(m));
    }
    return c;
}

void checkpoint_writer::write_if_changed()
{
    // The count is taken before current() takes its own snapshot. If the ledger changes in
    // between, the file is newer than the count noted, and the next round writes once more; the
    // other way round a change could be missed.
    const std::uint64_t changes = book_.snapshot().changes;
    if (changes == written_changes_) {
        return;
    }
    write_checkpoint(path_, current());
    written_changes_ = changes;
}

// ---------------------------------------------------------------------------
// Starting and finishing a search with a checkpoint.

resume_point load_resume_point(const std::string &path, const find_request &request,
                               std::span<const std::int64_t> values, std::int64_t target)
{
    // The question is built from the present request before the file is read, so it serves both as
    // the thing to compare with and as the base of the checkpoints this run writes.
    resume_point r;
    checkpoint &q = r.question;
    q.fingerprint = fingerprint(values, target);
    q.values = values.size();
    q.target = target;
    q.limit = request.limit;
    // Masks exist only for up to 64 values. With more, the space stays empty and a saved file
    // helps only if it is complete.
    if (values.size() <= 64) {
        const zeroset::options opts = make_options(request);
        zeroset::mask_range space = zeroset::shard_range(static_cast<int>(values.size()), opts.part);
        space.first = std::max(space.first, opts.resume_from);
        q.space = space;
        q.proven_below = space.first;
        r.start = space.first;
    }
    // By residue only when the quarters engine is asked for: the automatic
    // plan keeps checkpoints of ranges of masks, as it keeps shards.
    if (const zeroset::options opts = make_options(request); opts.method == zeroset::engine::quarters) {
        const zeroset::plan planned = zeroset::make_plan(values, target, opts);
        q.residues = checkpoint::residue_state{planned.residue_bits, planned.residues, std::nullopt};
    }
    const std::optional<checkpoint> saved = read_checkpoint(path);
    if (!saved) {
        return r;
    }
    check_same_question(*saved, q, path);
    r.saved = saved;
    if (saved->complete) {
        r.complete = true;
        r.complete_subsets = saved->subsets;
        return r;
    }
    if (!q.space) {
        return r; // nothing is proven before the end without masks
    }
    r.start = saved->proven_below;
    // Only subsets below the saved bound are taken over. One above it lies in masks that will be
    // searched again, and would count twice against the limit. With limit 3, start 32 and masks 5
    // and 40 saved, 5 is kept and the search may still find two.
    for (const auto &s : saved->subsets) {
        const std::uint64_t m = mask_of(s);
        if (m < r.start && m >= q.space->first) {
            r.found.push_back(m);
        }
    }
    merge_masks(r.found, {}, request.limit);
    // Two states need no further search even if the file does not say complete: the bound stands
    // one past the space, or the list below the bound is full, as every mask left is larger.
    const bool all_settled = r.start - 1 == q.space->last;
    if (all_settled || r.found.size() == request.limit) {
        r.complete = true;
        for (const std::uint64_t m : r.found) {
            r.complete_subsets.push_back(indices_of(m));
        }
    }
    return r;
}

// Picks a range size that is a power of two, as ledger::next needs, and at least 2^low_bits. It
// aims at 16 ranges per rank or about a second each, whichever makes the ranges smaller. With 2^40
// masks, one rank and 1e-9 seconds a mask, by_time is about 1100, wanted about 1e9, and the step
// 2^29.
std::uint64_t range_step(zeroset::mask_range space, int low_bits, int ranks, double seconds_per_mask)
{
    const std::uint64_t whole_high = std::uint64_t{1} << std::clamp(low_bits, 0, 63);
    if (space.empty()) {
        return whole_high;
    }
    const double size = space.size();
    const double by_ranks = 16.0 * std::max(ranks, 1);
    const double by_time = size * std::max(seconds_per_mask, 0.0); // about a second a range
    const double wanted = size / std::max({by_ranks, by_time, 1.0});
    // The cap keeps the conversion from double within 64 bits.
    const auto step = static_cast<std::uint64_t>(std::min(wanted, 0x1p63));
    return std::max(whole_high, std::bit_floor(std::max<std::uint64_t>(step, 1)));
}

// Gives a shard of about `share` masks, so that a plan is made for the work left and not for the
// whole space. With n = 10 there are 1023 masks, and a share of 100 gives one part of 10. A share
// that is not positive or covers everything gives the whole. The cap of 2^52 keeps the number of
// parts exact in a double.
zeroset::shard planning_shard(int n, double share)
{
    const double whole = std::ldexp(1.0, n) - 1;
    if (share <= 0 || share >= whole) {
        return zeroset::shard{1, 1};
    }
    const double parts = std::min(std::round(whole / share), 0x1p52);
    return zeroset::shard{1, static_cast<std::uint64_t>(std::max(parts, 1.0))};
}

// An unfinished search is reported as stopped even when it has finds, because smaller ones may
// still turn up; they are listed all the same.
zeroset::result result_from(const ledger::state &s, std::int64_t target, zeroset::mask_range space)
{
    zeroset::result r;
    r.outcome =
        !s.complete ? zeroset::status::stopped : (s.found.empty() ? zeroset::status::none : zeroset::status::found);
    r.proven_below = s.complete ? space.last + 1 : s.proven_below;
    for (const std::uint64_t m : s.found) {
        r.subsets.push_back(zeroset::subset{indices_of(m), m, target});
    }
    return r;
}

// The finds go in before the bound moves. Each call locks on its own, and the writer's thread may
// take a snapshot between them: in this order it can show a find that is not yet proven, but not a
// bound that has passed a find still to come.
void settle_from(ledger &book, const zeroset::result &searched)
{
    std::vector<std::uint64_t> masks;
    for (const auto &s : searched.subsets) {
        masks.push_back(*s.mask);
    }
    // Found in ranges it never finished, too: each is a true sum, and kept
    // only while among the smallest.
    book.add_found(masks);
    if (searched.outcome == zeroset::status::stopped) {
        book.settle_below(searched.proven_below);
    } else if (!masks.empty()) {
        // Its subsets are proven the smallest of what it searched, and so
        // every mask up to the last of them is settled (0: 2^64).
        book.settle_below(masks.back() + 1);
    }
}

// Builds the answer straight from a saved complete one, without a search. With more than 64 values
// the subsets have no mask and the bound stays 0.
zeroset::result result_from(const resume_point &p, std::span<const std::int64_t> values, std::int64_t target)
{
    zeroset::result r;
    r.outcome = p.complete_subsets.empty() ? zeroset::status::none : zeroset::status::found;
    const bool masks = values.size() <= 64;
    r.proven_below = masks && p.question.space ? p.question.space->last + 1 : 0;
    for (const auto &indices : p.complete_subsets) {
        r.subsets.push_back(
            zeroset::subset{indices, masks ? std::optional<std::uint64_t>(mask_of(indices)) : std::nullopt, target});
    }
    return r;
}

namespace {

// The first `limit` of two lists of subsets in mask order, each once: a
// resumed search may find again what a stopped one found.
void keep_first(std::vector<std::vector<std::size_t>> &kept, const std::vector<zeroset::subset> &found,
                std::size_t limit)
{
    for (const auto &s : found) {
        kept.push_back(s.indices);
    }
    // Comparing from the largest index down gives the order of the masks without building them, so
    // it also works beyond 64 values. {0, 1, 5} comes before {3, 5} because 1 < 3 after the shared
    // 5, just as 35 < 40.
    const auto before = [](const std::vector<std::size_t> &a, const std::vector<std::size_t> &b) {
        return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    };
    std::sort(kept.begin(), kept.end(), before);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() > limit) {
        kept.resize(limit);
    }
}

// The quarters engine with a checkpoint. Its unit of work is a residue, and
// the library reports how far a stopped search settled them: so it runs in
// stretches of about `interval`, each stopped and resumed at the residue it
// reached, and the file is rewritten between them. The masks below
// 2^ordered_bits go first, as the meet in the middle over the values that
// they take; a stop among them keeps only what they found.
zeroset::result find_by_residue(const find_request &request, std::span<const std::int64_t> values, std::int64_t target,
                                zeroset::options opts, const resume_point &from,
                                const std::function<void(double)> &progress, std::string &unwritten)
{
    const auto started = std::chrono::steady_clock::now();
    auto interval = std::chrono::duration<double>(request.checkpoint_every);
    const zeroset::plan whole = zeroset::make_plan(values, target, opts);
    checkpoint c = from.question;
    const zeroset::residue_range part = whole.residues;
    std::optional<std::uint64_t> proven;
    std::vector<std::vector<std::size_t>> kept;
    if (from.saved) {
        // The saved residues can be read without a test: load_resume_point has already refused a
        // file that has none when this search has them.
        proven = from.saved->residues->proven;
        kept = from.saved->subsets;
        keep_first(kept, {}, request.limit);
    }
    const std::uint64_t ordered_end = std::uint64_t{1} << whole.ordered_bits;
    const bool masks = values.size() <= 64;
    const std::stop_token user_stop = opts.stop;
    opts.time_limit = 0; // the stop token carries it
    opts.progress = nullptr;
    bool complete = false;
    std::uint64_t ordered_proven = c.space ? c.space->first : 0;
    double work = 0;
    std::size_t peak = 0;
    // Proven is set only once the masks below 2^ordered_bits are done, so from then on the mask
    // bound is ordered_end, and before that it is what the ordered pass reached. A failed write is
    // noted in unwritten and the search goes on, so it costs the checkpoint and not the answer.
    const auto save = [&] {
        c.residues->proven = proven;
        c.complete = complete;
        c.proven_below = complete && c.space ? c.space->last + 1 : proven ? ordered_end : ordered_proven;
        if (!proven && c.space && part.first != 0) {
            c.proven_below = c.space->first;
        }
        c.subsets = kept;
        try {
            write_checkpoint(request.checkpoint, c);
        } catch (const input_error &e) {
            unwritten = e.what();
        }
    };
    // Only the part with residue 0 takes this pass, so parts run separately do not repeat it. It
    // searches the first ordered_bits values alone; their indices, and so their masks, are the
    // same as in the full set. The shard is reset because it divides residues, not these masks.
    if (!proven && part.first == 0) {
        zeroset::options first = opts;
        first.method = zeroset::engine::mitm;
        first.part = zeroset::shard{};
        const auto prefix = values.first(static_cast<std::size_t>(whole.ordered_bits));
        const zeroset::result r = zeroset::find(prefix, target, first);
        work += r.work_done;
        peak = std::max(peak, r.peak_table_bytes);
        keep_first(kept, r.subsets, request.limit);
        if (r.outcome == zeroset::status::stopped) {
            ordered_proven = std::max(ordered_proven, r.proven_below);
        } else {
            proven = part.first;
            // Every mask of the values, or the first `limit` of them: done.
            complete = whole.ordered_bits >= static_cast<int>(values.size()) || kept.size() == request.limit;
        }
    } else if (!proven) {
        proven = part.first; // a part without the masks below 2^ordered_bits starts at its first residue
    }
    while (proven && !complete && !user_stop.stop_requested()) {
        // A file can be saved with every residue settled and not yet marked complete; then there
        // is nothing left to run.
        if (*proven > part.last) {
            complete = true;
            break;
        }
        // Saving before each stretch means that a killed process loses no more than the stretch it
        // was in.
        save();
        // Either the user's stop, passed on by the callback, or the timer ends a stretch. The
        // timer's wait also ends when its own token is stopped after find() returns, and then it
        // must leave the stretch alone. The stop source, mutex and condition are declared before
        // the timer so that they outlive its thread.
        std::stop_source stretch;
        const std::stop_callback forward(user_stop, [&stretch] { stretch.request_stop(); });
        std::mutex m;
        std::condition_variable_any wake;
        std::jthread timer([&](const std::stop_token &done) {
            std::unique_lock lock(m);
            if (!wake.wait_for(lock, done, interval, [] { return false; }) && !done.stop_requested()) {
                stretch.request_stop();
            }
        });
        zeroset::options next = opts;
        next.method = zeroset::engine::quarters;
        next.resume_residue = proven;
        next.stop = stretch.get_token();
        const zeroset::result r = zeroset::find(values, target, next);
        timer.request_stop();
        timer.join();
        work += r.work_done;
        peak = std::max(peak, r.peak_table_bytes);
        keep_first(kept, r.subsets, request.limit);
        // An outcome other than stopped settles the part to its end, which last + 1 records. A
        // stopped stretch counts only if it moved past proven; otherwise the same residue would be
        // tried again for the same time, without end.
        if (r.outcome != zeroset::status::stopped) {
            proven = part.last + 1;
            complete = true;
        } else if (r.proven_residue && *r.proven_residue > *proven) {
            proven = r.proven_residue;
        } else {
            interval *= 2; // too short to settle a residue: longer stretches
        }
        if (progress) {
            progress(static_cast<double>(*proven - part.first) / static_cast<double>(part.last - part.first + 1));
        }
    }
    save();
    zeroset::result r;
    r.used = whole;
    r.outcome = !complete ? zeroset::status::stopped : kept.empty() ? zeroset::status::none : zeroset::status::found;
    r.proven_residue = proven;
    // Above 2^ordered_bits the masks are visited by residue and not in order, so an unfinished run
    // proves no mask beyond that bound, however many residues are settled. With ordered_bits 20 it
    // stays at 1048576.
    r.proven_below = complete && masks ? whole.range.last + 1 : proven ? ordered_end : ordered_proven;
    for (const auto &indices : kept) {
        r.subsets.push_back(
            zeroset::subset{indices, masks ? std::optional<std::uint64_t>(mask_of(indices)) : std::nullopt, target});
    }
    r.work_done = work;
    r.peak_table_bytes = peak;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

} // namespace

// The entry point. A saved complete answer is returned at once, residues go to find_by_residue,
// and the rest runs either whole or in ranges. Errors from loading are thrown before any search,
// while a checkpoint that fails to be written at the end is reported in unwritten beside the
// result.
zeroset::result find_with_checkpoint(const find_request &request, std::span<const std::int64_t> values,
                                     std::int64_t target, zeroset::options opts,
                                     const std::function<void(double)> &progress, std::string &unwritten)
{
    const auto started = std::chrono::steady_clock::now();
    const resume_point from = load_resume_point(request.checkpoint, request, values, target);
    const auto interval = std::chrono::milliseconds(static_cast<long long>(request.checkpoint_every * 1000));
    if (from.complete) {
        zeroset::result r = result_from(from, values, target);
        r.used = zeroset::make_plan(values, target, opts);
        if (r.used.method == zeroset::engine::quarters) {
            r.proven_residue = r.used.residues.last + 1;
        }
        return r;
    }
    if (from.question.residues) {
        return find_by_residue(request, values, target, opts, from, progress, unwritten);
    }
    const zeroset::plan whole = zeroset::make_plan(values, target, opts);
    // A bound above the start of the space means that an earlier run settled ranges. An automatic
    // choice of dp would throw that away, so it gives way to ranges; dp that was asked for by name
    // runs whole again.
    const bool resumed = from.question.space && from.start > from.question.space->first;
    if (!from.question.space || (whole.method == zeroset::engine::dp && (!resumed || opts.method == engine::dp))) {
        // The bitset engine cannot resume: it runs whole, and its checkpoint
        // holds the answer once there is one.
        zeroset::result r = zeroset::find(values, target, opts);
        checkpoint c = from.question;
        c.complete = r.outcome != zeroset::status::stopped;
        if (c.space) {
            c.proven_below = c.complete ? c.space->last + 1 : c.space->first;
        }
        // Subsets of a stopped run are left out, and the bound stays at the start of the space, so
        // the next run begins afresh.
        for (const auto &s : r.subsets) {
            if (c.complete) {
                c.subsets.push_back(s.indices);
            }
        }
        try {
            write_checkpoint(request.checkpoint, c);
        } catch (const input_error &e) {
            unwritten = e.what();
        }
        return r;
    }

    const zeroset::mask_range space = *from.question.space;
    const zeroset::mask_range left{from.start, space.last};
    // At least 1, since a full list was already returned as complete. The ledger starts from the
    // earlier finds and keeps the full limit, while the engine looks only for the remainder.
    // resume_from is cleared because the ranges already begin at from.start.
    opts.limit = request.limit - from.found.size();
    opts.resume_from = 0;
    opts.part = planning_shard(static_cast<int>(values.size()), left.size());
    // Any source makes the plan one for ranges (mitm); the real one follows.
    opts.ranges = zeroset::range_source{[] { return std::optional<zeroset::mask_range>(); },
                                        [](const zeroset::mask_range &, const std::vector<std::uint64_t> &) {}};
    const zeroset::plan planned = zeroset::make_plan(values, target, opts);
    const std::uint64_t step = range_step(left, planned.low_bits, 1,
                                          planned.range.empty() ? 0 : planned.estimated_seconds / planned.range.size());
    ledger stepped(space, from.start, from.found, request.limit, step);
    // Declared after the ledger and so destroyed before it: the writer's thread reads the ledger
    // until it is joined, also when find() throws.
    checkpoint_writer writer(request.checkpoint, from.question, stepped, interval);
    auto last_report = std::chrono::steady_clock::now();
    opts.ranges.next = [&stepped] { return stepped.next(); };
    opts.ranges.done = [&](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) {
        stepped.done(r, found);
        const auto now = std::chrono::steady_clock::now();
        // A snapshot copies the list of finds, so progress is reported at most ten times a second
        // and not after each range.
        if (progress && now - last_report >= std::chrono::milliseconds(100)) {
            last_report = now;
            progress(stepped.snapshot().settled_fraction);
        }
    };
    const zeroset::result searched = zeroset::find(values, target, opts);
    // The order matters: stop() ends the handing out, settle_from() adds what was proven inside
    // unfinished ranges, and only then does finish() write the last state. The result comes from
    // the ledger and not from the search, so that the finds of earlier runs are in it.
    stepped.stop();
    settle_from(stepped, searched);
    try {
        writer.finish();
    } catch (const input_error &e) {
        unwritten = e.what();
    }
    zeroset::result r = result_from(stepped.snapshot(), target, space);
    r.used = searched.used;
    // The plan was made for a stand-alone shard the size of the work left, so its range is
    // replaced by the space really covered.
    r.used.range = space;
    r.work_done = searched.work_done;
    r.peak_table_bytes = searched.peak_table_bytes;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

} // namespace zeroset::cli
