/*
 * Turns stored shard records back into answers, refuses the ones that contradict themselves, and
 * joins the records of a complete split into one answer; it also hashes a question's values and
 * targets into the fingerprint that tells two inputs apart. A record passes through read_record:
 * its text is parsed, its checksum is checked and removed, the answer is built from the JSON, and
 * check_record tests its numbers against each other. merge then takes such answers with their file
 * names in parallel, first makes sure that they share one question, next puts them in shard order
 * without gaps, and last combines what each of them proves. Every refusal is an input_error naming
 * the record or the shards at fault, and the first one ends the work, so later steps rely on what
 * earlier ones established.
 */
#include "record.h"

#include "amount.h"
#include "input.h"

#include <zeroset/claim.hpp>

#include <xxhash.h>

#include <algorithm>
#include <iomanip>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

namespace zeroset::cli {

namespace {

// Takes the bytes by shifting, lowest first, instead of copying the integer's memory, so the
// result does not depend on the byte order of the machine. 258 becomes the bytes 2, 1 and six
// zeros.
void append_le(std::string &bytes, std::uint64_t v)
{
    for (int k = 0; k < 8; ++k) {
        bytes += static_cast<char>(v & 0xffU);
        v >>= 8U;
    }
}

// An exact sum as format_amount writes one of 64 bits.
std::string exact_amount(exact_sum units, int decimals)
{
    // Anything that fits in 64 bits goes straight to format_amount; past this test the magnitude
    // is above 9.2 * 10^18, so the high part below is never 0 and always carries the sign.
    if (units >= std::numeric_limits<std::int64_t>::min() && units <= std::numeric_limits<std::int64_t>::max()) {
        return format_amount(static_cast<std::int64_t>(units), decimals);
    }
    // Beyond 64 bits: the digits below the point of a 64-bit part first, then
    // the rest above them (10^18 units still fit, so one split is enough).
    constexpr std::int64_t split = 1'000'000'000'000'000'000;
    // Division truncates toward zero, so both parts have the sign of the sum. 10^19 + 5 splits
    // into high 10 and low 5, and its negative into -10 and -5; the low part's sign is dropped
    // below, as the high part already writes it.
    const exact_sum high = units / split;
    const auto low = static_cast<std::int64_t>(units % split);
    std::string digits = format_amount(low < 0 ? -low : low, 0);
    // The low part needs its leading zeros, or digits would be lost in the middle: 5 is padded to
    // 18 digits, and 10 before it gives 10000000000000000005.
    digits.insert(0, 18 - digits.size(), '0');
    std::string whole = format_amount(static_cast<std::int64_t>(high), 0) + digits;
    if (decimals > 0) {
        // The point is counted from the right end, so the sign and the length of the high part do
        // not matter: with 2 decimals the same sum reads 100000000000000000.05.
        whole.insert(whole.size() - static_cast<std::size_t>(decimals), ".");
    }
    return whole;
}

} // namespace

std::string fingerprint(std::span<const std::int64_t> values, std::int64_t target)
{
    // A fixed byte layout, so that every machine of a distributed run agrees.
    std::string bytes = "zeroset input 1";
    // The number of values goes in front of them and the target behind, each as 8 bytes. Changing
    // the order, the width or the leading text changes every fingerprint, and records or
    // checkpoints written before would then count as another question's.
    append_le(bytes, values.size());
    for (const std::int64_t v : values) {
        append_le(bytes, static_cast<std::uint64_t>(v));
    }
    append_le(bytes, static_cast<std::uint64_t>(target));
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    std::ostringstream out;
    // The width holds for one output only and is set again for the second half, while hex and the
    // fill character stay. Leading zeros are kept, so the text has 32 hex digits whatever the
    // hash.
    out << "xxh3-128:" << std::hex << std::setfill('0') << std::setw(16) << h.high64 << std::setw(16) << h.low64;
    return out.str();
}

// Expects one target for each column and at least one column.
std::string fingerprint(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets)
{
    // A single column must hash exactly as the plain form does, so that the same question has one
    // fingerprint whichever overload computed it.
    if (columns.size() == 1) {
        return fingerprint(columns.front(), targets.front());
    }
    std::vector<std::int64_t> all;
    for (const auto &c : columns) {
        all.insert(all.end(), c.begin(), c.end());
    }
    // After the columns come the number of further columns and their targets; the first target
    // keeps its own place. Columns 1 2 3 and 4 5 6 with targets 7 and 8 are hashed as the values 1
    // 2 3 4 5 6 1 8 with target 7.
    all.push_back(static_cast<std::int64_t>(columns.size() - 1));
    all.insert(all.end(), targets.begin() + 1, targets.end());
    return fingerprint(all, targets.front());
}

// The order matters: unseal computes the checksum over the JSON as stored and takes the key out,
// so it comes before anything interprets the content. check_record comes last because it needs the
// typed answer.
answer read_record(const std::string &path)
{
    // With false as its last argument a missing file throws instead of giving nullopt, so the
    // empty default is never what gets parsed.
    const std::string text = read_whole_file(path, "record", false).value_or("");
    nlohmann::ordered_json j = parse_json_file(text, path, "record");
    const bool checked = unseal(j, path, "record");
    // Records from version 5 on carry their checksum; earlier ones are
    // checked as far as they can be without it.
    if (!checked && j.is_object() && j.contains("zeroset") && j.at("zeroset").is_number_integer() &&
        j.at("zeroset").get<std::int64_t>() >= 5) {
        throw input_error(path + ": not a zeroset record: \"checksum\" is missing: a record of version 5 or later "
                                 "carries the checksum of its content");
    }
    answer a = answer_from_json(j, path);
    check_record(a, path);
    return a;
}

namespace {

// Relies on refuse throwing: each test uses values that the ones before it have bounded. The
// caller makes sure that the record has residues.
template <typename Refuse> void check_residues(const answer &a, const Refuse &refuse)
{
    const residue_part &r = *a.residues;
    // A merged record names its engine "merge" but keeps the residues of its parts, so both names
    // are accepted.
    if (a.engine != "quarters" && a.engine != "merge") {
        refuse(R"("residues" belong to the quarters engine, not to )" + a.engine);
    }
    int total = 0;
    for (const int q : r.quarter_sizes) {
        if (q < 0) {
            refuse(R"("residues.quarter_sizes" must not be negative)");
        }
        total += q;
    }
    // The sum is an int and the number of values is unsigned; the comparison by value avoids a
    // conversion that could make unequal numbers look equal.
    if (std::cmp_not_equal(total, a.values)) {
        refuse(R"("residues.quarter_sizes" must add up to the )" + std::to_string(a.values) + " values");
    }
    const int half = r.quarter_sizes[0] + r.quarter_sizes[1];
    // The upper bound of 63 also keeps the shift by ordered_bits in check_space defined. With four
    // quarters of 20 values the half is 40 and the total 80, so 40 to 63 are accepted.
    if (r.ordered_bits < half || r.ordered_bits > std::min(total, 63)) {
        refuse(R"("residues.ordered_bits" must lie between the lower half's )" + std::to_string(half) +
               " values and the number of values");
    }
    // The range is not taken on trust from the record: it is cut again from the number of bits and
    // the shard, and both ends must agree.
    const zeroset::residue_range cut = zeroset::residue_cut(r.bits, a.part);
    if (r.range.first != cut.first || r.range.last != cut.last) {
        refuse("\"residues\" must be " + std::to_string(cut.first) + " .. " + std::to_string(cut.last) + ", shard " +
               std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + " of " + std::to_string(r.count()) +
               " residues");
    }
    // One past the last residue, the value that "proven" has when the whole part is settled. A
    // part of residues 0 .. 255 is settled at 256.
    const std::uint64_t end = r.range.last + 1;
    if (r.searched_from < r.range.first || r.searched_from > end) {
        refuse(R"("residues.searched_from" must lie in the part's residues)");
    }
    if (r.proven && (*r.proven < r.searched_from || *r.proven > end)) {
        refuse(R"("residues.proven" must lie between "searched_from" and one past the part's last residue)");
    }
    // The comparison is with an optional, so a record without a proven point is refused here too
    // unless it was stopped.
    if (a.outcome != zeroset::status::stopped && r.proven != end) {
        refuse("a " + std::string(zeroset::to_string(a.outcome)) + " record has settled every residue of its part (" +
               std::to_string(end) + ")");
    }
    if (!r.proven && (!r.holds_ordered_pass() || r.searched_from != r.range.first)) {
        refuse(R"("residues.proven" is null only for the part that holds the masks below 2^ordered_bits, )"
               "stopped among them");
    }
}

// A count agrees with the subsets listed: it is given once proven, none
// counts nothing, and it counts at least the subsets listed. Fewer subsets
// than the limit are all there are, and so, in the smallest order, all it
// counts; in the fewest order it may count only those of the fewest size.
template <typename Refuse> void check_count(const answer &a, const Refuse &refuse)
{
    const std::uint64_t count = *a.count;
    const std::string says = "\"count\" " + std::to_string(count);
    if (a.outcome == zeroset::status::stopped) {
        refuse(says + " belongs to a proven record, not to a stopped one");
    }
    // In the fewest order the first subset has the smallest size, and only those of that size must
    // be covered by the count. Sizes 2, 2 and 3 give 2 here, so a count of 2 is not too small
    // although three subsets are listed.
    std::size_t counted = a.subsets.size();
    if (a.ranking == zeroset::order::fewest && !a.subsets.empty()) {
        const std::size_t fewest = a.subsets.front().indices.size();
        counted = static_cast<std::size_t>(std::count_if(
            a.subsets.begin(), a.subsets.end(), [&](const found_subset &s) { return s.indices.size() == fewest; }));
    }
    if (count < counted) {
        refuse(says + " is less than the " + std::to_string(counted) + " subsets it lists");
    }
    // A list shorter than the limit was not cut off, so nothing can be counted beyond it. With a
    // limit of 5 and three subsets listed, a count of 4 is refused; a full list of 5 may have any
    // larger count.
    if (a.subsets.size() < a.limit && count > a.subsets.size()) {
        refuse(says + " is more than the " + std::to_string(a.subsets.size()) +
               " subsets it lists, fewer than its \"limit\" and so all there are");
    }
    // With the two tests above, this leaves exactly one count for a short list in the smallest
    // order, while the fewest order may still count less than it lists.
    if (a.ranking == zeroset::order::smallest && a.subsets.size() < a.limit && count != a.subsets.size()) {
        refuse(says + " is not the " + std::to_string(a.subsets.size()) + " subsets it lists, all there are");
    }
}

// The part of the space a record covers: the shard's masks, searched from a
// point in them and proven further; a part of the residues, which covers
// no range of masks; or, beyond 64 values, nothing of masks at all.
template <typename Refuse> void check_space(const answer &a, bool mask_space, const Refuse &refuse)
{
    const bool masks = a.values <= 64;
    if (mask_space) {
        // The expected range depends only on the number of values and the shard, so it can be
        // computed again here without the input.
        const zeroset::mask_range space = zeroset::shard_range(static_cast<int>(a.values), a.part);
        if (!a.space || a.space->first != space.first || a.space->last != space.last) {
            refuse("\"space\" must be masks " + std::to_string(space.first) + " .. " + std::to_string(space.last) +
                   ", shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of) + " of " +
                   std::to_string(a.values) + " values");
        }
        // The end of the space, last + 1, is 0 when that is 2^64, as the library has it.
        const std::uint64_t end = space.last + 1;
        // A point may be the end itself or lie between `from` and the end. For masks 8 .. 15 the
        // points 8 to 16 pass and 17 does not. When the end is 2^64 it is stored as 0, so 0 is
        // accepted as that end and otherwise refused; comparing point - 1 with the last mask
        // avoids computing an end that wraps.
        const auto within = [&](std::uint64_t point, std::uint64_t from) {
            return point == end || (point != 0 && point >= from && point - 1 <= space.last);
        };
        if (!a.searched_from || !within(*a.searched_from, space.first)) {
            refuse("\"searched_from\" must lie in the shard's space");
        }
        if (!a.proven_below || !within(*a.proven_below, *a.searched_from)) {
            refuse(R"("proven_below" must lie between "searched_from" and the end of the space)");
        }
        if (a.outcome != zeroset::status::stopped && *a.proven_below != end) {
            refuse("a " + std::string(zeroset::to_string(a.outcome)) + " record is proven to the end of its space (" +
                   zeroset::to_string(zeroset::cursor::mask(end)) + "), not only below " +
                   zeroset::to_string(zeroset::cursor::mask(*a.proven_below)));
        }
    } else if (a.residues) {
        const residue_part &r = *a.residues;
        if (a.space || a.searched_from) {
            refuse(R"(a part of the residues covers no range of masks: "space" and "searched_from" are null)");
        }
        // Only a run that began at its part's first residue went through the ordered pass, and
        // only with at most 64 values does that pass prove a point among the masks.
        const bool ordered = masks && r.holds_ordered_pass() && r.searched_from == r.range.first;
        // Both directions are refused: a point where none can be proven, and none where one must
        // be. The shift is defined because check_residues has already limited ordered_bits to 63,
        // so that check has to run first.
        if (a.proven_below.has_value() != ordered ||
            (a.proven_below && (*a.proven_below == 0 || *a.proven_below > (std::uint64_t{1} << r.ordered_bits)))) {
            refuse(R"("proven_below" must be null except in the part that holds the masks below 2^ordered_bits, )"
                   "where it lies in 1 .. 2^" +
                   std::to_string(r.ordered_bits));
        }
    } else if (a.space || a.searched_from || a.proven_below || a.part.of != 1) {
        // Only records of more than 64 values without residues get here, as check_record gives
        // every other record without residues a mask space.
        refuse("beyond 64 values there are no masks: \"space\", \"searched_from\" and \"proven_below\" are null "
               "and the shard is 1 of 1");
    }
}

// A subset's indices and rows: increasing indices below the number of
// values, one row for each, each row's text its value, and the values adding
// up to its sum and the target, exactly.
template <typename Refuse>
void check_rows(const answer &a, const found_subset &s, const std::string &at, const Refuse &refuse)
{
    // The empty subset would add up to a target of 0 without choosing anything, so it is refused
    // before the sums are looked at.
    if (s.indices.empty()) {
        refuse(at + " is empty");
    }
    for (std::size_t i = 0; i < s.indices.size(); ++i) {
        // Strictly increasing indices rule out using a value twice, and the bound keeps them
        // usable as bit positions when check_place builds the mask.
        if (s.indices[i] >= a.values || (i > 0 && s.indices[i] <= s.indices[i - 1])) {
            refuse(at + ": \"indices\" must be increasing and below the " + std::to_string(a.values) + " values");
        }
    }
    if (s.rows.size() != s.indices.size()) {
        refuse(at + ": one row for each index");
    }
    // Added up in the wider type, so that a sum beyond 64 bits shows as a mismatch instead of
    // wrapping round to one that happens to equal the target.
    exact_sum sum = 0;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const chosen_row &r = s.rows[i];
        if (r.index != s.indices[i]) {
            refuse(at + ".rows[" + std::to_string(i) + "]: \"index\" " + std::to_string(r.index) +
                   " is not the subset's index " + std::to_string(s.indices[i]));
        }
        // The record keeps no decimal mark: the text must read as the value
        // with one of them.
        if (!amount_reads_as(r.source.text, a.decimals, r.source.value)) {
            refuse(at + ".rows[" + std::to_string(i) + "]: \"value\" " + std::to_string(r.source.value) +
                   " is not its text " + quote_value(r.source.text) + " with " + std::to_string(a.decimals) +
                   " decimals");
        }
        sum += r.source.value;
    }
    // Three numbers must agree: the sum of the rows, the sum the record states and the target.
    if (sum != s.sum || s.sum != a.target) {
        refuse(at + ": its rows add up to " + exact_amount(sum, a.decimals) + " and its \"sum\" is " +
               format_amount(s.sum, a.decimals) + "; the target is " + format_amount(a.target, a.decimals));
    }
    // With several components, every one of them as the first.
    for (std::size_t k = 0; k < a.more.size(); ++k) {
        const answer_component &c = a.more[k];
        exact_sum more = 0;
        for (std::size_t i = 0; i < s.rows.size(); ++i) {
            const row &r = s.rows[i].source;
            // The sizes are checked in each row before k is used to index it. Further components
            // count from column 2, as the first has its own fields: k = 0 is column 2 in the
            // messages and sums[1] in the subset.
            if (r.more_values.size() != a.more.size() || r.more_texts.size() != a.more.size()) {
                refuse(at + ".rows[" + std::to_string(i) + "]: one text and value for each column");
            }
            if (!amount_reads_as(r.more_texts[k], c.decimals, r.more_values[k])) {
                refuse(at + ".rows[" + std::to_string(i) + "]: the value " + std::to_string(r.more_values[k]) +
                       " of column " + std::to_string(k + 2) + " is not its text " + quote_value(r.more_texts[k]) +
                       " with " + std::to_string(c.decimals) + " decimals");
            }
            more += r.more_values[k];
        }
        // The size is tested first, which guards the reads of sums[k + 1] behind it.
        if (s.sums.size() != a.more.size() + 1 || more != s.sums[k + 1] || s.sums[k + 1] != c.target) {
            refuse(at + ": its rows add up to " + exact_amount(more, c.decimals) + " of column " +
                   std::to_string(k + 2) + "; the target is " + format_amount(c.target, c.decimals));
        }
    }
}

// Where a subset lies: its mask that of its indices and inside the masks
// searched, or its residue inside the residues searched (the ordered pass's
// masks in the part that holds them).
template <typename Refuse>
void check_place(const answer &a, const found_subset &s, bool mask_space, const std::string &at, const Refuse &refuse)
{
    if (a.values <= 64) {
        // Needs check_rows to have passed, which guarantees indices below the number of values,
        // here at most 64.
        const std::uint64_t mask = mask_of(s.indices);
        if (!s.mask || *s.mask != mask) {
            refuse(at + ": \"mask\" must be " + std::to_string(mask) + ", the mask of its indices");
        }
        // The optionals may be read without a test because check_space has refused a record with a
        // mask space that lacks them.
        if (mask_space && (mask < *a.searched_from || mask > a.space->last)) {
            refuse(at + ": mask " + std::to_string(mask) + " lies outside the searched masks " +
                   std::to_string(*a.searched_from) + " .. " + std::to_string(a.space->last));
        }
    } else if (s.mask) {
        refuse(at + ": beyond 64 values a subset has no mask");
    }
    if (!a.residues) {
        return;
    }
    const residue_part &r = *a.residues;
    // A subset of the ordered pass was found by its mask, so its residue may lie outside the
    // part's range; it is enough that this part ran the pass, and the residue test below is
    // skipped.
    if (in_ordered_pass(r, s.indices)) {
        if (!r.holds_ordered_pass() || r.searched_from != r.range.first) {
            refuse(at + " lies among the masks below 2^" + std::to_string(r.ordered_bits) +
                   ", which only the part holding residue 0, searched from its start, searches");
        }
        return;
    }
    if (!a.more.empty()) {
        // The residues of several components are those of the one value each
        // that the library searches them as, which only it makes: their part
        // is the checksum's to keep.
        return;
    }
    // A record holds values only for the rows it lists, so an index is first turned into its
    // position in the subset: with indices 3, 7 and 9, index 7 reads the second row. It must be
    // asked only for indices of the subset, since any other would read past the rows.
    const auto value_at = [&s](std::size_t i) {
        const auto k = std::find(s.indices.begin(), s.indices.end(), i) - s.indices.begin();
        return s.rows[static_cast<std::size_t>(k)].source.value;
    };
    const std::uint64_t residue = zeroset::residue_of(r.quarter_sizes, r.bits, s.indices, value_at);
    if (residue < r.searched_from || residue > r.range.last) {
        refuse(at + " has residue " + std::to_string(residue) + ", outside the searched residues " +
               std::to_string(r.searched_from) + " .. " + std::to_string(r.range.last));
    }
}

} // namespace

// The first broken rule throws, and the order of the checks is part of their meaning:
// check_residues bounds what check_space shifts by, check_space makes sure of the optionals that
// check_place reads, and check_rows makes indices and rows parallel before check_place pairs them.
void check_record(const answer &a, std::string_view name)
{
    const auto refuse = [&](const std::string &what) {
        throw input_error(std::string(name) + ": not a zeroset record: " + what);
    };
    if (a.limit == 0) {
        refuse("\"limit\" must be at least 1");
    }
    // A part of the residues, or a run resumed at a residue, covers no range
    // of masks.
    const bool mask_space =
        a.values <= 64 && (!a.residues || (a.part.of == 1 && a.residues->searched_from == a.residues->range.first));
    if (a.residues) {
        check_residues(a, refuse);
    }
    check_space(a, mask_space, refuse);
    if (a.outcome == zeroset::status::none && !a.subsets.empty()) {
        refuse(R"("status" is "none" yet it holds subsets)");
    }
    if (a.outcome == zeroset::status::found && a.subsets.empty()) {
        refuse(R"("status" is "found" yet it holds no subset)");
    }
    if (a.subsets.size() > a.limit) {
        refuse("it holds " + std::to_string(a.subsets.size()) + " subsets, more than its \"limit\" of " +
               std::to_string(a.limit));
    }
    // Comes after the limit was found to be at least 1 and the list no longer than it, which the
    // reasoning about short lists depends on. A record without a count is accepted.
    if (a.count) {
        check_count(a, refuse);
    }
    for (std::size_t k = 0; k < a.subsets.size(); ++k) {
        const found_subset &s = a.subsets[k];
        const std::string at = "subsets[" + std::to_string(k) + "]";
        check_rows(a, s, at, refuse);
        check_place(a, s, mask_space, at, refuse);
        if (k > 0 && !zeroset::before(a.ranking, a.subsets[k - 1].indices, s.indices)) {
            refuse(R"("subsets" must be in the order of "order": )" + at + " does not come after the one before it");
        }
        // A max_rows of 0 means that there is no bound, and the bound applies to the fewest order
        // alone.
        if (a.ranking == zeroset::order::fewest && a.max_rows != 0 && s.indices.size() > a.max_rows) {
            refuse(at + " has more values than \"max_rows\"");
        }
    }
}

namespace {

std::string shard_name(const answer &a)
{
    return "shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of);
}

// A run that resumed inside its space is not complete even if it reached the end: started at mask
// 512 of 0 .. 1023, it says nothing itself about the masks before 512. Parts of the residues have
// no searched_from, so for them the outcome alone decides.
bool complete(const answer &a)
{
    const bool resumed = a.searched_from && a.space && *a.searched_from > a.space->first;
    return a.outcome != zeroset::status::stopped && !resumed;
}

// What a shard's record proves, as the library combines it.
zeroset::claim claim_of(const answer &a)
{
    zeroset::claim c;
    c.ranking = a.ranking;
    c.limit = a.limit;
    c.values = a.values;
    c.max_size = a.max_rows;
    c.state = a.outcome;
    c.proven_below = a.proven_below;
    c.space = a.space;
    if (a.residues) {
        // The parts of the residues hold every subset once, in no order of
        // the masks: the point they prove lies in the whole space.
        c.residues = a.residues->range;
        c.residue_bits = a.residues->bits;
        c.proven_residue = a.residues->proven;
        c.space = a.values <= 64 ? std::optional(zeroset::shard_range(static_cast<int>(a.values), zeroset::shard{}))
                                 : std::nullopt;
    }
    // Only the index sets go into the claim; merged_answer finds the rows again by them
    // afterwards.
    for (const found_subset &s : a.subsets) {
        c.kept.push_back(s.indices);
    }
    c.count = a.count;
    c.counted_sizes = a.counted_sizes;
    return c;
}

// The merged answer from the claim of the parts together: the question,
// costs and shards of the records, the subsets and proof of the claim.
answer merged_answer(const std::vector<answer> &records, const std::vector<std::size_t> &order)
{
    // The order must not be empty and holds positions in the records, in shard order, so the
    // claims reach the library in that order as well.
    const answer &first = records[order.front()];
    std::vector<zeroset::claim> parts;
    std::map<std::vector<std::size_t>, const found_subset *> rows;
    // Starting from a copy of the first shard's record carries over what all records share, the
    // question above all. Whatever belongs to a single run has to be reset or recomputed below; a
    // new per-run field left out here would show the first shard's value as that of the whole.
    answer merged = first;
    merged.part = zeroset::shard{1, 1};
    merged.engine = "merge";
    merged.plan.reset();
    merged.records = records.size();
    merged.stopped_shards.clear();
    merged.next = {};
    merged.seconds = 0;
    merged.work_done = 0;
    merged.peak_table_bytes = 0;
    for (const std::size_t k : order) {
        const answer &a = records[k];
        parts.push_back(claim_of(a));
        // Seconds and work add up over the shards, while the peak is that of the largest single
        // run: shards of 10, 12 and 8 seconds give 30, whether or not they ran side by side.
        merged.seconds += a.seconds;
        merged.work_done += a.work_done;
        merged.peak_table_bytes = std::max(merged.peak_table_bytes, a.peak_table_bytes);
        if (!complete(a)) {
            merged.stopped_shards.push_back(a.part.part);
        }
        for (const found_subset &s : a.subsets) {
            // The map points into the records, which outlive it, and keeps the first entry for an
            // index set. check_one_question has already made sure that an index has the same value
            // in every record.
            rows.emplace(s.indices, &s);
        }
        // A record that found nothing read no columns of rows: they come from
        // one that did.
        if (merged.field_keys.empty()) {
            merged.field_keys = a.field_keys;
        }
        if (merged.label_keys.empty()) {
            merged.label_keys = a.label_keys;
        }
    }
    const zeroset::claim whole = zeroset::combine(parts);
    merged.outcome = whole.state;
    merged.proven_below = whole.proven_below;
    merged.count = whole.count;
    merged.counted_sizes = whole.counted_sizes;
    merged.subsets.clear();
    for (const auto &indices : whole.kept) {
        merged.subsets.push_back(*rows.at(indices));
    }
    if (first.residues) {
        residue_part &r = *merged.residues;
        // The parts were found to tile the residues, so the merged record covers all of them from
        // 0, as one unsplit run would.
        r.range = zeroset::residue_range{0, r.count() - 1};
        r.searched_from = 0;
        r.proven = whole.proven_residue;
        merged.space = whole.space;
        if (whole.settled()) {
            // Found by the subsets below the proven point: no shard needs running again.
            merged.stopped_shards.clear();
        }
    } else {
        merged.space = whole.space;
    }
    // A merged record is shard 1 of 1, and with at most 64 values check_record expects a space and
    // a starting point in it even when the parts were residues and had neither. Resumed records
    // were refused before, so the search did start at the first mask.
    if (merged.space) {
        merged.searched_from = merged.space->first;
    }
    return merged;
}

// Every record of one question and one split, each covering its shard
// whole: the same input, target, decimals, limit, order and engine.
void check_one_question(const std::vector<answer> &records, const std::vector<std::string> &names)
{
    // Every record is compared with the first one, which is enough for them all to agree. The
    // names run parallel to the records, and there must be at least one.
    const answer &first = records.front();
    const auto same = [&](std::size_t k, bool equal, const std::string &what) {
        if (!equal) {
            throw input_error(names[k] + ": another " + what + " than " + names.front() +
                              "; every record must come from the same input, target and split");
        }
    };
    for (std::size_t k = 0; k < records.size(); ++k) {
        const answer &r = records[k];
        same(k, r.fingerprint == first.fingerprint && r.values == first.values && r.target == first.target,
             "input or target (fingerprint " + r.fingerprint + ", not " + first.fingerprint + ")");
        // Not covered by the fingerprint, which hashes whole units: 1.50 read with 2 decimals and
        // 150 read with none are both the value 150.
        same(k, r.decimals == first.decimals, "--decimals");
        same(k, r.limit == first.limit, "--limit");
        same(k, r.ranking == first.ranking && r.max_rows == first.max_rows, "order (--fewest, --max-rows)");
        same(k, r.part.of == first.part.of, "number of shards");
        // What has to match is whether the shards are parts of the residues or ranges of masks,
        // not the engine's name: mask ranges follow from the number of values and the split alone.
        // Past this line both records have residues or neither has, which the reads of
        // first.residues below need.
        same(k, r.residues.has_value() == first.residues.has_value(),
             std::string("engine (") + (r.residues ? "quarters, whose shards are parts of its residues" : r.engine) +
                 ", not " + (first.residues ? "quarters" : first.engine) + ")");
        if (r.residues) {
            same(k,
                 r.residues->bits == first.residues->bits &&
                     r.residues->quarter_sizes == first.residues->quarter_sizes &&
                     r.residues->ordered_bits == first.residues->ordered_bits,
                 "cut into residues (residue_bits " + std::to_string(r.residues->bits) + ", not " +
                     std::to_string(first.residues->bits) + ")");
            // Merging takes each record as covering its shard from the start, so a run that began
            // later would leave a gap that the combined proof does not show.
            if (r.residues->searched_from > r.residues->range.first) {
                throw input_error(names[k] + ": the record of a resumed run covers " + shard_name(r) +
                                  " only from residue " + std::to_string(r.residues->searched_from) +
                                  "; rerun the shard whole, or merge without it");
            }
        }
        if (!r.space && r.part.of > 1 && !r.residues) {
            throw input_error(names[k] + ": a shard record without its part of the space");
        }
        if (r.searched_from && r.space && *r.searched_from > r.space->first) {
            throw input_error(names[k] + ": the record of a resumed run covers " + shard_name(r) + " only from mask " +
                              std::to_string(*r.searched_from) + "; rerun the shard whole, or merge without it");
        }
        for (const auto &s : r.subsets) {
            if (r.values <= 64 && !s.mask) {
                throw input_error(names[k] + ": a subset without its mask");
            }
        }
    }
    // The same input has the same value at each index in every record.
    std::map<std::size_t, std::pair<std::int64_t, std::size_t>> seen; // index -> value, record
    // The first record to mention an index fixes its value, and the map remembers which record
    // that was for the message. If index 7 is 250 in the first file and 300 in the third, the
    // third is refused and the first is named beside it. Only indices that occur in some subset
    // can be compared.
    for (std::size_t k = 0; k < records.size(); ++k) {
        for (const auto &s : records[k].subsets) {
            for (const auto &row : s.rows) {
                const auto [it, added] = seen.emplace(row.index, std::pair{row.source.value, k});
                if (!added && it->second.first != row.source.value) {
                    throw input_error(names[k] + ": value " + std::to_string(row.index) + " is " +
                                      std::to_string(row.source.value) + " here but " +
                                      std::to_string(it->second.first) + " in " + names[it->second.second] +
                                      "; every record must come from the same input");
                }
            }
        }
    }
}

// The records in the order of their shards, each shard given once, every
// one of them given, tiling the space (or the residues) in order.
std::vector<std::size_t> shards_in_order(const std::vector<answer> &records, const std::vector<std::string> &names)
{
    const answer &first = records.front();
    // Sorts positions, not the records themselves, so that names can still be looked up by the
    // same number. Shards given as 3, 1, 2 yield the positions 1, 2, 0.
    std::vector<std::size_t> order(records.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return records[a].part.part < records[b].part.part; });
    // After sorting, equal shards are neighbours. This has to come before the search for gaps,
    // where a repeated shard would move the expected number on by one too many and hide a missing
    // one.
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        if (records[order[k]].part.part == records[order[k + 1]].part.part) {
            throw input_error(names[order[k + 1]] + ": " + shard_name(records[order[k]]) + " was given twice (also " +
                              names[order[k]] + ")");
        }
    }
    // Walks the sorted shards with the number that should come next. For shards 1, 2 and 5 of 6,
    // reaching 5 adds 3 and 4 to the list, and the loop after it adds 6.
    std::uint64_t expected = 1;
    std::string missing;
    for (const std::size_t k : order) {
        while (expected < records[k].part.part) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(expected++);
        }
        ++expected;
    }
    // With a large split the list after the last given shard stops growing at about 200
    // characters; by then it is not empty, so the merge is refused all the same.
    while (expected <= first.part.of && missing.size() < 200) {
        missing += (missing.empty() ? "" : ", ") + std::to_string(expected++);
    }
    if (!missing.empty()) {
        std::string residues;
        if (first.residues && missing.size() < 200) {
            // The parts of the quarters engine are residues: say which.
            for (std::uint64_t part = 1; part <= first.part.of; ++part) {
                if (std::none_of(records.begin(), records.end(),
                                 [&](const answer &a) { return a.part.part == part; })) {
                    const zeroset::residue_range cut =
                        zeroset::residue_cut(first.residues->bits, {part, first.part.of});
                    residues += std::string(residues.empty() ? " (residues " : ", ") + std::to_string(cut.first) +
                                " .. " + std::to_string(cut.last);
                }
            }
            residues += " of " + std::to_string(first.residues->count()) + ")";
        }
        throw input_error("zeroset merge: the records of shard(s) " + missing + " of " + std::to_string(first.part.of) +
                          residues + " are missing; every shard must be given");
    }
    // The parts must tile the space in order.
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        const answer &a = records[order[k]];
        const answer &b = records[order[k + 1]];
        // Each part must begin right after the one before it, as 512 .. 1023 does after 0 .. 511.
        // Records without a space are not compared; check_one_question lets those through only for
        // a split into one or for residues.
        const bool apart = a.residues ? a.residues->range.last + 1 != b.residues->range.first
                                      : a.space && b.space && a.space->last + 1 != b.space->first;
        if (apart) {
            throw input_error(names[order[k + 1]] + ": " + shard_name(b) + " does not start where " + shard_name(a) +
                              " ends");
        }
    }
    return order;
}

} // namespace

// The names must be parallel to the records. check_one_question runs first, since shards_in_order
// takes the number of shards from the first record and reads the residues of two neighbours on the
// strength of the first having them.
answer merge(const std::vector<answer> &records, const std::vector<std::string> &names)
{
    if (records.empty()) {
        throw input_error("zeroset merge: no records given");
    }
    check_one_question(records, names);
    return merged_answer(records, shards_in_order(records, names));
}

} // namespace zeroset::cli
