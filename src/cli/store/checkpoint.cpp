/*
 * Makes a long search resumable by keeping in a file what it has proven and found. For searches by
 * mask, a ledger hands out ranges and books their results under its mutex, while a
 * checkpoint_writer thread takes snapshots of it and rewrites the file. On a new start
 * load_resume_point reads the file, checks that it answers the same question and that its subsets
 * hold, and works out where to go on. The search then returns the finished answer, continues by
 * residue, runs whole, or continues through a ledger. A checkpoint_report carries write failures
 * that happen after the search has begun, so that they do not end it.
 */
#include "checkpoint.h"

#include "files.h"
#include "json_fields.h"
#include "record.h"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

namespace {

// 2: the residues of the quarters engine (version 1 has none). 3: the
// checksum of the content, how far the masks searched first got, and a
// point of 2^64 written as such.
constexpr int checkpoint_version = 3;

} // namespace

searched_values::searched_values(std::span<const std::int64_t> values, std::int64_t target)
    : columns{values}, targets{target}
{
}

searched_values::searched_values(const input &values, std::int64_t target)
    : columns(columns_of(values)), targets(targets_of(values, target))
{
}

std::string searched_values::fingerprint() const
{
    return cli::fingerprint(columns, targets);
}

// The same choice between the overloads is made here and in both find methods, so a plan made here
// is for the kind of search that is then run.
zeroset::plan searched_values::plan(const zeroset::options &opts) const
{
    return several() ? zeroset::make_plan(columns, targets, opts) : zeroset::make_plan(first(), target(), opts);
}

zeroset::result searched_values::find(const zeroset::options &opts) const
{
    return several() ? zeroset::find(columns, targets, opts) : zeroset::find(first(), target(), opts);
}

zeroset::result searched_values::find_resumable(const zeroset::options &opts, const zeroset::claim &from,
                                                double stretch,
                                                const std::function<void(const zeroset::claim &, bool)> &reached) const
{
    return several() ? zeroset::find_resumable(columns, targets, opts, from, stretch, reached)
                     : zeroset::find_resumable(first(), target(), opts, from, stretch, reached);
}

// Returns the first column whose sum differs from its target, or nullopt if all agree. The indices
// are used unchecked: load_resume_point gets here only after read_checkpoint has held them below
// the saved number of values and check_same_question has matched that number to the input.
std::optional<std::size_t> searched_values::missed(const std::vector<std::size_t> &indices) const
{
    for (std::size_t c = 0; c < columns.size(); ++c) {
        exact_sum sum = 0;
        for (const std::size_t i : indices) {
            sum += columns[c][i];
        }
        if (sum != targets[c]) {
            return c;
        }
    }
    return std::nullopt;
}

// A subset found hits each column's target exactly, so the targets are copied in and nothing is
// added up again.
void searched_values::put_sums(zeroset::result &r) const
{
    if (!several()) {
        return;
    }
    for (zeroset::subset &s : r.subsets) {
        s.sum = target();
        s.sums = targets;
    }
}

// Masks below start count as settled at once, so progress does not fall back on resuming: for a
// space of 1..1000 and a start of 401, 400 masks are credited. A start past the end leaves nothing
// to hand out. A limit or step of 0 is raised to 1, since found_.back() and step_ - 1 below depend
// on it.
ledger::ledger(zeroset::mask_range space, std::uint64_t start, std::vector<std::uint64_t> earlier, std::size_t limit,
               std::uint64_t step)
    : space_(space), limit_(std::max<std::size_t>(limit, 1)), step_(std::max<std::uint64_t>(step, 1)),
      next_first_(std::max(space.first, start))
{
    zeroset::keep_first(found_, earlier, limit_, zeroset::order::smallest);
    handed_all_ = space.empty() || next_first_ > space.last;
    if (!space.empty()) {
        settled_masks_ = handed_all_ ? space.size() : static_cast<double>(next_first_ - space.first);
    }
}

// Hands out ranges in ascending order without gaps, which is what lets proven_below_locked read
// the proven point off the lowest range still out. nullopt means that no more work is needed or
// wanted.
std::optional<zeroset::mask_range> ledger::next()
{
    const std::lock_guard lock(mutex_);
    if (stopped_ || handed_all_) {
        return std::nullopt;
    }
    if (found_.size() == limit_ && next_first_ > found_.back()) {
        return std::nullopt; // all that is left lies above the answer
    }
    // The range runs to the end of its step-sized block, which needs step_ to be a power of two,
    // as range_step returns. From 401 with a step of 256 it is 401..511, and the next starts at
    // 512, so later ranges are aligned.
    zeroset::mask_range r{next_first_, std::min(space_.last, next_first_ | (step_ - 1))};
    // The end is recognised by comparison before 1 is added, because a last mask of 2^64 - 1 would
    // wrap round to 0.
    if (r.last == space_.last) {
        handed_all_ = true;
    } else {
        next_first_ = r.last + 1;
    }
    outstanding_.emplace(r.first, r.last);
    return r;
}

void ledger::done(const zeroset::mask_range &range, const std::vector<std::uint64_t> &found)
{
    const std::lock_guard lock(mutex_);
    // Both ends must match. A range that settle_below has cut short is filed under a new first
    // mask, so a late report of the old range is ignored and not counted twice.
    const auto it = outstanding_.find(range.first);
    if (it == outstanding_.end() || it->second != range.last) {
        return; // not handed out here, or reported twice
    }
    outstanding_.erase(it);
    settled_masks_ += range.size();
    zeroset::keep_first(found_, found, limit_, zeroset::order::smallest);
    ++changes_;
}

// Takes in masks without settling any range, for sums found in ranges that were never finished.
void ledger::add_found(std::span<const std::uint64_t> masks)
{
    const std::lock_guard lock(mutex_);
    zeroset::keep_first(found_, masks, limit_, zeroset::order::smallest);
    ++changes_;
}

// Settles the ranges handed out, or their parts, that lie below point; 0 stands for 2^64 and
// settles all of them. With 256..511 and 512..767 out and a point of 600, the first goes entirely,
// the second is credited with 512..599 and stays out as 600..767. Ranges not yet handed out are
// left as they are.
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

// The caller must hold mutex_. Everything below the lowest range still out is settled, even if
// higher ranges were finished earlier: with 256..511 out and 512..767 done, the point is 256. At
// the end of a 64-bit space last + 1 wraps to 0, which stands for 2^64.
std::uint64_t ledger::proven_below_locked() const
{
    if (!outstanding_.empty()) {
        return outstanding_.begin()->first;
    }
    return handed_all_ ? space_.last + 1 : next_first_;
}

// There are two ways to be complete: the space is used up, or the limit is reached and the largest
// mask kept lies below the proven point, so that nothing smaller can still turn up. The caller
// must hold mutex_.
bool ledger::complete_locked() const
{
    if (outstanding_.empty() && handed_all_) {
        return true;
    }
    return !found_.empty() && zeroset::first_proven(found_.size(), limit_, found_.back(), proven_below_locked());
}

// All fields are taken under one lock, so the proven point, the masks found and the change count
// belong to the same moment.
ledger::state ledger::snapshot() const
{
    const std::lock_guard lock(mutex_);
    state s;
    s.complete = complete_locked();
    // A complete answer is reported as proven to the end of the space even when the limit ended
    // the search early.
    s.proven_below = s.complete ? space_.last + 1 : proven_below_locked();
    s.found = found_;
    s.settled_fraction = space_.empty() ? 1 : std::min(1.0, settled_masks_ / space_.size());
    s.changes = changes_;
    return s;
}

// Both callbacks capture this, so the ledger must outlive the search that uses the source.
zeroset::range_source ledger::source()
{
    return zeroset::range_source{
        [this] { return next(); },
        [this](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) { done(r, found); }};
}

// ---------------------------------------------------------------------------
// The file.

namespace {

// Masks are written as decimal text because many JSON readers hold numbers as doubles, which are
// exact only up to 2^53.
json mask_text(std::uint64_t m)
{
    return std::to_string(m);
}

[[noreturn]] void not_a_checkpoint(const std::string &path, const std::string &what)
{
    throw input_error(path + ": not a zeroset checkpoint: " + what);
}

} // namespace

// Space and proven_below are null together when the values have no masks, and read_checkpoint
// insists on that pairing. The mask beside each subset is not read back: the indices are what
// counts.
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
                {"proven_below", c.space ? json(point_digits(c.proven_below)) : json(nullptr)},
                {"complete", c.complete},
                {"subsets", std::move(subsets)},
                {"residues", c.residues
                                 ? json{{"bits", c.residues->bits},
                                        {"first", c.residues->range.first},
                                        {"last", c.residues->range.last},
                                        {"proven", c.residues->proven ? json(*c.residues->proven) : json(nullptr)},
                                        {"ordered_below", c.residues->ordered_below}}
                                 : json(nullptr)}};
}

// nullopt means there is no content to resume from, and the caller starts afresh. The checksum and
// version come before the other fields, since the version decides which of them to expect. What
// depends on the input is left to check_same_question and check_saved.
std::optional<checkpoint> read_checkpoint(const std::string &path)
{
    const std::optional<std::string> content = read_whole_file(path, "checkpoint", true);
    if (!content) {
        return std::nullopt;
    }
    json j = parse_json_file(*content, path, "checkpoint");
    const json_fields r(path, "checkpoint");
    if (!j.is_object()) {
        not_a_checkpoint(path, "a JSON object was expected");
    }
    const bool checked = unseal(j, path, "checkpoint");
    const int version = r.number<int>(j, "zeroset_checkpoint");
    if (version < 1 || version > checkpoint_version) {
        r.fail("zeroset_checkpoint", "is version " + std::to_string(version) + "; this zeroset reads versions 1 to " +
                                         std::to_string(checkpoint_version));
    }
    // Versions 1 and 2 are accepted without a checksum; from version 3 its absence is an error,
    // not a sign of an older file.
    if (version >= 3 && !checked) {
        r.fail("checksum", "is missing: a checkpoint of version 3 or later carries the checksum of its content");
    }
    checkpoint c;
    c.fingerprint = r.text(j, "fingerprint");
    c.values = r.number<std::size_t>(j, "values");
    c.target = r.number<std::int64_t>(j, "target");
    c.limit = r.number<std::size_t>(j, "limit");
    c.complete = r.boolean(j, "complete");
    if (!r.get(j, "space").is_null()) {
        const auto first = r.mask(j.at("space"), "first", "space.");
        const auto last = r.mask(j.at("space"), "last", "space.");
        const auto proven = r.point(j, "proven_below");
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
        // Comparing neighbours with greater_equal refuses repeats as well as descents, so both {2,
        // 2} and {3, 1} fail. The empty subset is refused too.
        if (std::adjacent_find(s.begin(), s.end(), std::greater_equal<>()) != s.end() ||
            std::any_of(s.begin(), s.end(), [&](std::size_t i) { return i >= c.values; }) || s.empty()) {
            not_a_checkpoint(path, "a subset's indices must be increasing and below the number of values");
        }
        c.subsets.push_back(std::move(s));
    }
    if (version >= 2 && !r.get(j, "residues").is_null()) {
        const json &q = j.at("residues");
        checkpoint::residue_state state;
        state.bits = r.number<int>(q, "bits", "residues.");
        state.range.first = r.number<std::uint64_t>(q, "first", "residues.");
        state.range.last = r.number<std::uint64_t>(q, "last", "residues.");
        // The bounds on bits are tested first, so the shift is never made with a negative or
        // oversized count. With 3 bits the residues are 0..7, and last must be below 8.
        if (state.bits < 1 || state.bits > 40 || state.range.last >= (std::uint64_t{1} << state.bits)) {
            not_a_checkpoint(path, "\"residues\" must be a part of 2^bits residues, bits 1 to 40");
        }
        if (!r.get(q, "proven", "residues.").is_null()) {
            state.proven = r.number<std::uint64_t>(q, "proven", "residues.");
            // The point may be one past the last residue, which says that the whole part is
            // proven: for 0..7 the values 0 to 8 are allowed.
            if (*state.proven < state.range.first || *state.proven > state.range.last + 1) {
                not_a_checkpoint(path, "\"residues.proven\" lies outside its part of the residues");
            }
        }
        if (version >= 3) {
            state.ordered_below = r.number<std::uint64_t>(q, "ordered_below", "residues.");
        } else if (c.space && !state.proven) {
            state.ordered_below = c.proven_below; // where version 2 kept it
        }
        if (state.ordered_below == 0 || state.ordered_below > (std::uint64_t{1} << 63)) {
            not_a_checkpoint(path, "\"residues.ordered_below\" must be a mask point, 1 to 2^63");
        }
        c.residues = state;
    }
    return c;
}

// Compares what the file says it answers with what this run asks, so that progress is not carried
// over to another search. The order matters: later tests dereference both spaces or both residue
// parts, which the earlier ones have shown to be present together.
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
    // For a space of 1..100 the point may be 1 to 101. Subtracting 1 from the point, instead of
    // adding 1 to last, avoids a wrap at the top of a 64-bit space.
    if (saved.space && !saved.complete &&
        (saved.proven_below < saved.space->first || saved.proven_below - 1 > saved.space->last)) {
        not_a_checkpoint(path, "\"proven_below\" lies outside its space");
    }
}

// read_checkpoint demands a checksum in files of this version, so the content must be sealed
// before it is written.
void write_checkpoint(const std::string &path, const checkpoint &c)
{
    write_file_atomically(path, json_text(sealed(to_json(c))), "checkpoint");
}

// ---------------------------------------------------------------------------
// The writer.

void checkpoint_report::failed(const std::string &why, bool last)
{
    // The first of a run of failures is told; later ones just replace the text kept for
    // unwritten(). A failure at the last write is not told here, since no further turn follows.
    // tell_ runs with mutex_ held, so it must not call back into this report.
    const std::lock_guard lock(mutex_);
    const bool first = unwritten_.empty();
    unwritten_ = why;
    if (first && !last && tell_) {
        tell_(why + "; the search goes on, and the checkpoint is written again at its next turn");
    }
}

// Called after successful writes, it stays silent unless a failure came before, and then clears it
// so that a later failure is told again.
void checkpoint_report::written()
{
    const std::lock_guard lock(mutex_);
    if (!unwritten_.empty() && tell_) {
        tell_("the checkpoint is written again");
    }
    unwritten_.clear();
}

std::string checkpoint_report::unwritten() const
{
    const std::lock_guard lock(mutex_);
    return unwritten_;
}

// Builds the file's content from a ledger and passes it to the general constructor. The ledger is
// held by reference and must outlive the writer, whose thread goes on reading it until it is
// joined.
checkpoint_writer::checkpoint_writer(std::string path, checkpoint question, const ledger &book,
                                     std::chrono::milliseconds interval, checkpoint_report *report)
    : checkpoint_writer(
          std::move(path), [&book] { return book.snapshot().changes; },
          [question = std::move(question), &book] {
              // One snapshot serves the whole checkpoint; separate ones could pair a later proven
              // point with an earlier list of masks.
              const ledger::state s = book.snapshot();
              checkpoint c = question;
              c.proven_below = s.proven_below;
              c.complete = s.complete;
              for (const std::uint64_t m : s.found) {
                  c.subsets.push_back(indices_of(m));
              }
              return c;
          },
          interval, report)
{
}

checkpoint_writer::checkpoint_writer(std::string path, std::function<std::uint64_t()> changes,
                                     std::function<checkpoint()> state, std::chrono::milliseconds interval,
                                     checkpoint_report *report)
    : path_(std::move(path)), changes_(std::move(changes)), state_(std::move(state)), interval_(interval),
      report_(report)
{
    // A file that cannot be written is an error before any search.
    write_if_changed();
    // The thread starts after the first write, so an exception from that write reaches the caller
    // with no thread running. Inside the thread exceptions are caught, because one that escaped
    // would end the process. A failed write leaves written_changes_ as it was, so the next turn
    // tries again.
    thread_ = std::jthread([this](const std::stop_token &stop) {
        while (zeroset::sleep_until(stop, std::chrono::steady_clock::now() + interval_)) {
            try {
                if (write_if_changed() && report_ != nullptr) {
                    report_->written();
                }
            } catch (const std::exception &e) {
                if (report_ != nullptr) {
                    report_->failed(e.what());
                }
            }
        }
    });
}

// Joins the thread before the members it uses are destroyed. It writes nothing more: the last
// state reaches the file through finish().
checkpoint_writer::~checkpoint_writer()
{
    stop_thread();
}

// May be called twice, as finish() and then the destructor do: after the first join the thread is
// no longer joinable.
void checkpoint_writer::stop_thread()
{
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The thread is stopped first, so that written_changes_ has one user. Setting it to the highest
// value, which a change count does not reach in practice, forces a write even if nothing changed.
// A failure is thrown to the caller, as there is no later turn to repair it.
void checkpoint_writer::finish()
{
    stop_thread();
    written_changes_ = ~std::uint64_t{0};
    write_if_changed();
}

checkpoint checkpoint_writer::current() const
{
    return state_();
}

bool checkpoint_writer::write_if_changed()
{
    // The count is read before the content. A change that falls between the two may already be in
    // this file and is written once more at the next turn; the other order could take it for
    // written and miss it.
    const std::uint64_t changes = changes_();
    if (changes == written_changes_) {
        return false;
    }
    write_checkpoint(path_, current());
    written_changes_ = changes;
    return true;
}

// ---------------------------------------------------------------------------
// Starting and finishing a search with a checkpoint.

namespace {

// Every claim of a saved checkpoint that the values can check: its subsets
// add up to the target, lie in its part of the space (or of the residues),
// come in mask order, each once, and are no more than the limit. What they
// cannot check, the checksum keeps.
void check_saved(const checkpoint &saved, const searched_values &values, const std::optional<residue_part> &part,
                 const std::string &path)
{
    if (saved.subsets.size() > saved.limit) {
        not_a_checkpoint(path, "it holds " + std::to_string(saved.subsets.size()) +
                                   " subsets, more than its limit of " + std::to_string(saved.limit));
    }
    // At the end of a 64-bit space both sides are 0, so the comparison holds there too.
    if (saved.complete && saved.space && saved.proven_below != saved.space->last + 1) {
        not_a_checkpoint(path, "a complete checkpoint is proven to the end of its space");
    }
    for (std::size_t k = 0; k < saved.subsets.size(); ++k) {
        const std::vector<std::size_t> &s = saved.subsets[k];
        const std::string at = "subsets[" + std::to_string(k) + "]";
        if (const std::optional<std::size_t> c = values.missed(s)) {
            not_a_checkpoint(path, at + ": its values do not add up to the target " +
                                       std::to_string(values.targets[*c]) +
                                       (values.several() ? " of column " + std::to_string(*c + 1) : std::string()));
        }
        // The order is tested strictly, so a subset given twice in a row fails here just as a
        // misplaced one does.
        if (k > 0 && !zeroset::before(zeroset::order::smallest, saved.subsets[k - 1], s)) {
            not_a_checkpoint(path, "\"subsets\" must be in mask order, each once: " + at +
                                       " does not come after the one before it");
        }
        // The residues of several components are those of the one value
        // each that the library searches them as, which only it makes: their
        // part is the checksum's to keep.
        if (part && values.several()) {
            if (in_ordered_pass(*part, s) && !part->holds_ordered_pass()) {
                not_a_checkpoint(path, at + " lies among the masks below 2^" + std::to_string(part->ordered_bits) +
                                           ", which only the part holding residue 0 searches");
            }
        } else if (part) {
            // A mask in the ordered pass belongs to the part that holds residue 0, whatever its
            // own residue; the others must have a residue within this part.
            if (in_ordered_pass(*part, s)) {
                if (!part->holds_ordered_pass()) {
                    not_a_checkpoint(path, at + " lies among the masks below 2^" + std::to_string(part->ordered_bits) +
                                               ", which only the part holding residue 0 searches");
                }
            } else if (const std::uint64_t residue = zeroset::residue_of(
                           part->quarter_sizes, part->bits, s, [&](std::size_t i) { return values.first()[i]; });
                       residue < part->range.first || residue > part->range.last) {
                not_a_checkpoint(path, at + " has residue " + std::to_string(residue) + ", outside its part " +
                                           std::to_string(part->range.first) + " .. " +
                                           std::to_string(part->range.last));
            }
        } else if (saved.space) {
            const std::uint64_t m = mask_of(s);
            if (m < saved.space->first || m > saved.space->last) {
                not_a_checkpoint(path, at + ": mask " + std::to_string(m) + " lies outside its space " +
                                           std::to_string(saved.space->first) + " .. " +
                                           std::to_string(saved.space->last));
            }
        }
    }
}

} // namespace

// First sets down the question as this run would ask it, then reads the file and compares the two.
// Without a file the result is a fresh start at the beginning of the space. With one it is either
// the finished answer, or the point to go on from and the masks already proven to belong to the
// answer.
resume_point load_resume_point(const std::string &path, const find_request &request, const searched_values &values)
{
    resume_point r;
    checkpoint &q = r.question;
    std::optional<residue_part> part; // the quarters engine's
    q.fingerprint = values.fingerprint();
    q.values = values.size();
    q.target = values.target();
    q.limit = request.limit;
    if (values.size() <= 64) {
        const zeroset::options opts = make_options(request);
        zeroset::mask_range space = zeroset::shard_range(static_cast<int>(values.size()), opts.part);
        // A resume_from inside the shard moves the start of the space up, and the file is then
        // tied to this narrower space.
        space.first = std::max(space.first, opts.resume_from);
        q.space = space;
        q.proven_below = space.first;
        r.start = space.first;
    }
    // By residue when the quarters engine is asked for, or when the automatic
    // plan takes it for values that have no masks or for a shard (which cuts
    // the residues wherever the whole search would take quarters, with a
    // checkpoint or without); otherwise by ranges of masks.
    if (const zeroset::options opts = make_options(request);
        opts.method == zeroset::engine::quarters ||
        (opts.method == zeroset::engine::automatic && (values.size() > 64 || opts.part.of > 1) &&
         values.size() <= zeroset::max_quarters_values)) {
        const zeroset::plan planned = values.plan(opts);
        if (planned.method == zeroset::engine::quarters) {
            q.residues = checkpoint::residue_state{planned.residue_bits, planned.residues, std::nullopt, 1};
            part = residue_part{planned.residue_bits, planned.quarter_sizes,  planned.ordered_bits,
                                planned.residues,     planned.residues.first, std::nullopt};
        }
    }
    const std::optional<checkpoint> saved = read_checkpoint(path);
    if (!saved) {
        return r;
    }
    // The question is compared first: check_saved adds up input values by the saved indices, which
    // makes sense only when the input is the same.
    check_same_question(*saved, q, path);
    check_saved(*saved, values, part, path);
    r.saved = saved;
    if (saved->complete) {
        r.complete = true;
        r.complete_subsets = saved->subsets;
        return r;
    }
    // Such a search goes on from r.saved, which holds the residue reached and the subsets kept.
    if (!q.space) {
        return r; // nothing is proven before the end without masks
    }
    // Masks at or above the start are dropped because the search will meet them again: with a
    // start of 500 and 120 and 700 saved, 120 is kept and 700 is left to be found anew.
    r.start = saved->proven_below;
    for (const auto &s : saved->subsets) {
        const std::uint64_t m = mask_of(s);
        if (m < r.start && m >= q.space->first) {
            r.found.push_back(m);
        }
    }
    zeroset::keep_first(r.found, {}, request.limit, zeroset::order::smallest);
    // Subtracting 1 also covers a start of 0, which stands for 2^64 after a full 64-bit space.
    const bool all_settled = r.start - 1 == q.space->last;
    // The masks found below the start are all below the point it proved.
    if (all_settled ||
        (!r.found.empty() && zeroset::first_proven(r.found.size(), request.limit, r.found.back(), r.start))) {
        r.complete = true;
        for (const std::uint64_t m : r.found) {
            r.complete_subsets.push_back(indices_of(m));
        }
    }
    return r;
}

// Picks a power of two, as ledger::next needs, and at least 2^low_bits masks. It aims at 16 ranges
// per rank or ranges of about a second, whichever are smaller. For 2^30 masks, one rank and a
// microsecond a mask, a second is 1,000,000 masks, rounded down to 524288; with low_bits of 20 the
// result is 1048576 instead.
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
    // The cap keeps the conversion defined: a double of 2^64 does not fit the integer type.
    const auto step = static_cast<std::uint64_t>(std::min(wanted, 0x1p63));
    return std::max(whole_high, std::bit_floor(std::max<std::uint64_t>(step, 1)));
}

// Finds the split whose first part is about share masks, so that a plan can be made for the work
// that is left. For n = 10 and a share of 100, 1023 / 100 rounds to 10, giving shard 1 of 10. A
// share of nothing, or of the whole space or more, gives the unsplit space.
zeroset::shard planning_shard(int n, double share)
{
    const double whole = std::ldexp(1.0, n) - 1;
    if (share <= 0 || share >= whole) {
        return zeroset::shard{1, 1};
    }
    const double parts = std::min(std::round(whole / share), 0x1p52);
    return zeroset::shard{1, static_cast<std::uint64_t>(std::max(parts, 1.0))};
}

// An incomplete state gives a stopped result that still lists the masks found so far, with the
// point up to which they are proven.
zeroset::result result_from(const ledger::state &s, std::int64_t target, zeroset::mask_range space)
{
    zeroset::result r;
    r.outcome =
        !s.complete ? zeroset::status::stopped : (s.found.empty() ? zeroset::status::none : zeroset::status::found);
    r.proven_below = s.complete ? space.last + 1 : s.proven_below;
    for (const std::uint64_t m : s.found) {
        r.subsets.push_back(zeroset::subset{indices_of(m), m, target, {}});
    }
    return r;
}

// Brings into the ledger what the search knows beyond the ranges it reported as done. Each subset
// must carry a mask, and the masks must be ascending, since the last one is taken as the largest.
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

// Rebuilds the result of a finished search from the file alone. Without masks there is no mask
// point to report, and proven_below is 0.
zeroset::result result_from(const resume_point &p, const searched_values &values)
{
    const std::int64_t target = values.target();
    zeroset::result r;
    r.outcome = p.complete_subsets.empty() ? zeroset::status::none : zeroset::status::found;
    const bool masks = values.size() <= 64;
    r.proven_below = masks && p.question.space ? p.question.space->last + 1 : 0;
    for (const auto &indices : p.complete_subsets) {
        r.subsets.push_back(zeroset::subset{
            indices, masks ? std::optional<std::uint64_t>(mask_of(indices)) : std::nullopt, target, {}});
    }
    values.put_sums(r);
    return r;
}

// Translates the library's claim into the file's terms; question must have its residues set. A
// proven residue implies that the ordered pass is over, so its point becomes the end of that pass.
// Before that the claim's own mask point is kept, with 1, the lowest non-empty mask, when nothing
// is proven.
checkpoint checkpoint_of(const checkpoint &question, const zeroset::claim &now, int ordered_bits)
{
    const std::uint64_t ordered_end = std::uint64_t{1} << ordered_bits;
    checkpoint c = question;
    c.residues->proven = now.proven_residue;
    c.residues->ordered_below = now.proven_residue ? ordered_end : now.proven_below.value_or(1);
    c.complete = now.settled();
    c.proven_below = c.complete && c.space ? c.space->last + 1 : now.proven_below.value_or(1);
    // A part that does not begin at residue 0 leaves the ordered pass to another part, and its
    // claim starts past that pass. That is no proof about its masks, so the file goes back to the
    // start of the space.
    if (!now.proven_residue && c.space && c.residues->range.first != 0) {
        c.proven_below = c.space->first;
    }
    c.subsets = now.kept;
    return c;
}

namespace {

// The quarters engine with a checkpoint: the library searches it in
// stretches, each resumed at the residue the one before it reached, and the
// file is rewritten between them.
zeroset::result find_by_residue(const find_request &request, const searched_values &values, zeroset::options opts,
                                const resume_point &from, const std::function<void(double)> &progress,
                                checkpoint_report &report)
{
    const zeroset::plan whole = values.plan(opts);
    const zeroset::residue_range part = whole.residues;
    const std::uint64_t ordered_end = std::uint64_t{1} << whole.ordered_bits;
    checkpoint c = from.question;
    zeroset::claim earlier;
    // The masks of the ordered pass below it are settled.
    std::uint64_t ordered = part.first == 0 ? 1 : ordered_end;
    if (from.saved) {
        // check_same_question has made sure that the saved file has residues whenever this
        // question does.
        earlier.proven_residue = from.saved->residues->proven;
        // The saved point is held within the ordered pass: if that ends at 1048576, a saved 300000
        // is taken as it is and anything higher becomes 1048576.
        ordered = std::max(ordered, std::min(from.saved->residues->ordered_below, ordered_end));
        earlier.kept = from.saved->subsets;
        zeroset::keep_first(earlier.kept, {}, request.limit, zeroset::order::smallest);
    }
    if (c.space && part.first == 0) {
        ordered = std::max(ordered, c.space->first);
    }
    earlier.proven_below = earlier.proven_residue ? ordered_end : ordered;
    const auto state = [&](const zeroset::claim &now) { return checkpoint_of(c, now, whole.ordered_bits); };
    // Before anything is searched: a file that cannot be kept is refused now.
    write_checkpoint(request.checkpoint, state(earlier));
    opts.time_limit = 0; // the stop token carries it
    opts.progress = progress;
    // The callback runs between stretches with the claim reached so far. A failed write is passed
    // to the report and the search carries on with the older file in place; exceptions of other
    // types are not caught here.
    return values.find_resumable(opts, earlier, request.checkpoint_every, [&](const zeroset::claim &now, bool last) {
        try {
            write_checkpoint(request.checkpoint, state(now));
            report.written();
        } catch (const input_error &e) {
            report.failed(e.what(), last);
        }
    });
}

// find_with_checkpoint but for each subset's sums.
zeroset::result search_with_checkpoint(const find_request &request, const searched_values &values,
                                       zeroset::options opts, const std::function<void(double)> &progress,
                                       checkpoint_report &report)
{
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t target = values.target();
    const resume_point from = load_resume_point(request.checkpoint, request, values);
    const auto interval = std::chrono::milliseconds(static_cast<long long>(request.checkpoint_every * 1000));
    // The file already holds the answer, so nothing is searched; the plan is made just to fill in
    // the result's account of the engine.
    if (from.complete) {
        zeroset::result r = result_from(from, values);
        r.used = values.plan(opts);
        if (r.used.method == zeroset::engine::quarters) {
            r.proven_residue = r.used.residues.last + 1;
        }
        return r;
    }
    if (from.question.residues) {
        return find_by_residue(request, values, opts, from, progress, report);
    }
    const zeroset::plan whole = values.plan(opts);
    const bool resumed = from.question.space && from.start > from.question.space->first;
    // A resumed search for which the plan merely prefers the bitset engine goes on by ranges from
    // its start, so earlier work counts. Asking for that engine by name runs it whole.
    if (!from.question.space || (whole.method == zeroset::engine::dp && (!resumed || opts.method == engine::dp))) {
        // The bitset engine cannot resume: it runs whole, and its checkpoint
        // holds the answer once there is one, and until then what an earlier
        // run of another engine proved. The file is written before the search
        // all the same, so that one that cannot be kept is refused now.
        const checkpoint earlier = from.saved ? *from.saved : from.question;
        write_checkpoint(request.checkpoint, earlier);
        zeroset::result r = values.find(opts);
        checkpoint c = from.question;
        c.complete = r.outcome != zeroset::status::stopped;
        if (c.space) {
            c.proven_below = c.complete ? c.space->last + 1 : c.space->first;
        }
        for (const auto &s : r.subsets) {
            if (c.complete) {
                c.subsets.push_back(s.indices);
            }
        }
        if (!c.complete) {
            // A stopped run proves nothing here, so the earlier state is written back and progress
            // from another engine is not lost.
            c = earlier;
        }
        try {
            write_checkpoint(request.checkpoint, c);
            report.written();
        } catch (const input_error &e) {
            report.failed(e.what(), true);
        }
        return r;
    }

    const zeroset::mask_range space = *from.question.space;
    const zeroset::mask_range left{from.start, space.last};
    // The masks already found lie below all that is left, so the search needs only the remainder:
    // with a limit of 10 and 3 found, 7 more.
    opts.limit = request.limit - from.found.size();
    opts.resume_from = 0;
    opts.part = planning_shard(static_cast<int>(values.size()), left.size());
    // Any source makes the plan one for ranges (mitm); the real one follows.
    opts.ranges = zeroset::range_source{[] { return std::optional<zeroset::mask_range>(); },
                                        [](const zeroset::mask_range &, const std::vector<std::uint64_t> &) {}};
    const zeroset::plan planned = values.plan(opts);
    const std::uint64_t step = range_step(left, planned.low_bits, 1,
                                          planned.range.empty() ? 0 : planned.estimated_seconds / planned.range.size());
    // Declared before the writer, so that it is destroyed after it: the writer's thread reads this
    // ledger.
    ledger stepped(space, from.start, from.found, request.limit, step);
    checkpoint_writer writer(request.checkpoint, from.question, stepped, interval, &report);
    auto last_report = std::chrono::steady_clock::now();
    // The placeholders are replaced only now, because the ledger needs a step that comes from the
    // plan made with them.
    opts.ranges.next = [&stepped] { return stepped.next(); };
    opts.ranges.done = [&](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) {
        stepped.done(r, found);
        const auto now = std::chrono::steady_clock::now();
        // Reports at most once in 100 milliseconds, as each one takes a snapshot of the ledger.
        if (progress && now - last_report >= std::chrono::milliseconds(100)) {
            last_report = now;
            progress(stepped.snapshot().settled_fraction);
        }
    };
    const zeroset::result searched = values.find(opts);
    // The order counts: no further ranges are handed out, then the search's last findings are
    // booked, and after that the file is written, so that it holds the final state.
    stepped.stop();
    settle_from(stepped, searched);
    try {
        writer.finish();
        report.written();
    } catch (const input_error &e) {
        report.failed(e.what(), true);
    }
    // The answer is taken from the ledger and not from searched, which lacks the masks of earlier
    // runs and was given a reduced limit.
    zeroset::result r = result_from(stepped.snapshot(), target, space);
    r.used = searched.used;
    // The plan was made for a stand-alone shard the size of the remaining work; its range is set
    // back to the space the question covers.
    r.used.range = space;
    r.work_done = searched.work_done;
    r.peak_table_bytes = searched.peak_table_bytes;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
}

} // namespace

zeroset::result find_with_checkpoint(const find_request &request, const searched_values &values, zeroset::options opts,
                                     const std::function<void(double)> &progress, checkpoint_report &report)
{
    // The sums are filled in here, after the search has returned, so each way through it gives
    // subsets of the same form.
    zeroset::result r = search_with_checkpoint(request, values, std::move(opts), progress, report);
    values.put_sums(r);
    return r;
}

} // namespace zeroset::cli
