/*
 * Turns what a search settled into a claim, joins the claims of neighbouring parts, and reads,
 * writes and applies the cursors that say where to go on. A result enters through claim_of;
 * combine then folds the parts from left to right through combine_proofs, so the caller must pass
 * them in the order of the space, each starting where the one before ends. Every fold merges the
 * kept subsets and moves the proven point, and settle may then turn a stopped claim into a found
 * one. Counts are added last, from the parts as given.
 */
#include <zeroset/claim.hpp>

#include "settle.hpp"
#include "space.hpp"

#include <algorithm>
#include <charconv>

namespace zeroset {

namespace {

// Written by to_string and matched by parse_cursor, so both must use the same spelling.
constexpr std::string_view residue_prefix = "residue:";

// Takes the whole text or nothing: "0x10" gives 16, while "12a", "-1", a bare "0x" and a number
// past 64 bits give nullopt. A leading zero alone does not change the base, so "010" is 10.
std::optional<std::uint64_t> number(std::string_view text)
{
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hexadecimal) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, hexadecimal ? 16 : 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The end of a range of masks, last + 1, with 0 for 2^64.
std::uint64_t end_of(const mask_range &r) noexcept
{
    return r.last + 1;
}

// bits must stay below 64, or the shift is undefined. With 3 bits the whole cut is 0 .. 7.
bool covers_all(const residue_range &r, int bits) noexcept
{
    return r.first == 0 && r.last == (std::uint64_t{1} << bits) - 1;
}

// The counts of parts that are all settled: in the smallest order their sum;
// in the fewest order that of the parts whose answers have the fewest values,
// as each counted only its answer's size (a part with a count of 0 has no
// subset that adds up). Counts of every size (of records written before
// counts had one size) add up as they are.
void combine_counts(std::span<const claim> parts, claim &into)
{
    // The claim starts as a copy of the first part, so that part's count must go before the check
    // below can return; otherwise it would stand for the whole.
    into.count.reset();
    into.counted_sizes.reset();
    if (!std::all_of(parts.begin(), parts.end(), [](const claim &c) { return c.settled() && c.count.has_value(); })) {
        return;
    }
    const auto of_one_size = [](const claim &c) {
        return *c.count == 0 || (c.counted_sizes && c.counted_sizes->least == c.counted_sizes->most);
    };
    std::uint64_t total = 0;
    // For example, parts that counted 5 subsets of 3 values, 4 of 2 values and 1 of 2 values give
    // least = 2 and a total of 4 + 1 = 5; the 5 larger subsets are not among the fewest of the
    // whole.
    if (into.ranking == order::fewest && std::all_of(parts.begin(), parts.end(), of_one_size)) {
        std::optional<std::size_t> least;
        for (const claim &c : parts) {
            if (*c.count > 0) {
                least = std::min(least.value_or(c.counted_sizes->least), c.counted_sizes->least);
            }
        }
        for (const claim &c : parts) {
            total = *c.count > 0 && c.counted_sizes->least == least ? detail::add_saturated(total, *c.count) : total;
        }
        // Used when every part counted 0, so that no part gives a size: the zero then holds for
        // sizes from 1 up to max_size, or up to all the values when max_size is 0.
        const std::size_t most = std::min(into.values, into.max_size == 0 ? into.values : into.max_size);
        into.count = total;
        into.counted_sizes = least ? result::size_span{*least, *least} : result::size_span{1, most};
        return;
    }
    for (const claim &c : parts) {
        total = detail::add_saturated(total, *c.count);
    }
    into.count = total;
    into.counted_sizes = result::size_span{1, into.values};
}

// Joins two adjacent parts, lower first. It leaves the counts alone: combine works them out from
// all the parts.
claim combine_proofs(const claim &lower, const claim &upper)
{
    if (lower.ranking != upper.ranking || lower.limit != upper.limit || lower.values != upper.values ||
        lower.residues.has_value() != upper.residues.has_value() || lower.residue_bits != upper.residue_bits) {
        throw error("claims of another question, order, limit or cut of the space do not combine",
                    error_kind::invalid_options);
    }
    // Parts with residues must touch in residues, as 0 .. 3 and 4 .. 7 do; others must touch in
    // masks. Two parts that both lack a space pass, which is how claim_of leaves claims of more
    // than 64 values.
    const bool apart = lower.residues ? lower.residues->last + 1 != upper.residues->first
                                      : lower.space.has_value() != upper.space.has_value() ||
                                            (lower.space && lower.space->last + 1 != upper.space->first);
    if (apart) {
        throw error("the upper part does not start where the lower part ends", error_kind::invalid_options);
    }
    claim c = lower;
    keep_first(c.kept, upper.kept, c.limit, c.ranking);
    const bool both = lower.settled() && upper.settled();
    c.state = !both ? status::stopped : c.kept.empty() ? status::none : status::found;
    if (c.residues) {
        // The residues settle in no order of the masks: the masks proven are
        // those of the lowest part's ordered pass, and the whole space once
        // every residue is settled.
        c.residues->last = upper.residues->last;
        // A proof runs on into the upper part only when the lower one is settled. Otherwise the
        // gap left in the lower part ends it, however far the upper part got.
        c.proven_residue = lower.settled() ? upper.proven_residue : lower.proven_residue;
        if (both && covers_all(*c.residues, c.residue_bits) && c.space) {
            c.proven_below = end_of(*c.space);
        }
    } else {
        if (c.space) {
            c.space->last = upper.space->last;
        }
        // Fewest first is no order of the space: no prefix of it proves the
        // first subsets, so only the settled whole has a point.
        c.proven_below = c.ranking == order::fewest ? (both && c.space ? std::optional(end_of(*c.space)) : std::nullopt)
                         : lower.settled()          ? upper.proven_below
                                                    : lower.proven_below;
    }
    settle(c);
    return c;
}

} // namespace

std::string to_string(const cursor &c)
{
    switch (c.of) {
    case cursor::unit::size:
        return std::to_string(c.at.size) + ":" + std::to_string(c.at.top);
    case cursor::unit::residue:
        return std::string(residue_prefix) + std::to_string(c.point);
    case cursor::unit::mask:
        break;
    }
    return c.point == 0 ? "2^64" : std::to_string(c.point);
}

std::variant<cursor, cursor_fault> parse_cursor(std::string_view text)
{
    // Tested before the colon, since the prefix holds one itself: "residue:5" would otherwise be
    // split as a size and an index.
    if (text.starts_with(residue_prefix)) {
        const auto r = number(text.substr(residue_prefix.size()));
        if (!r) {
            return cursor_fault{cursor_fault::reason::not_a_number, "residue"};
        }
        return cursor::residue(*r);
    }
    // "3:7" is size 3 and top index 7. Only the first colon splits, so "3:7:1" fails on its index,
    // and a zero size is reported only after both numbers have parsed.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const auto size = number(text.substr(0, colon));
        if (!size) {
            return cursor_fault{cursor_fault::reason::not_a_number, "size"};
        }
        const auto top = number(text.substr(colon + 1));
        if (!top) {
            return cursor_fault{cursor_fault::reason::not_a_number, "index"};
        }
        if (*size == 0) {
            return cursor_fault{cursor_fault::reason::size_zero, "size"};
        }
        return cursor::size(size_point{static_cast<std::size_t>(*size), static_cast<std::size_t>(*top)});
    }
    const auto m = number(text);
    if (!m) {
        return cursor_fault{cursor_fault::reason::not_a_number, ""};
    }
    return cursor::mask(*m);
}

// Sets the one resume field that fits the cursor's unit and leaves the others as they are. An
// engine the caller has chosen is kept; only the automatic choice is narrowed.
void resume_at(options &opts, const cursor &c)
{
    switch (c.of) {
    case cursor::unit::mask:
        opts.resume_from = c.point;
        return;
    case cursor::unit::size:
        opts.resume_at = c.at;
        if (opts.method == engine::automatic) {
            opts.method = engine::ksum; // only the search by size has such a point
        }
        return;
    case cursor::unit::residue:
        opts.resume_residue = c.point;
        if (opts.method == engine::automatic) {
            opts.method = engine::quarters; // only the quarters engine has residues
        }
        return;
    }
}

// part.part counts from 1, hence the - 1 for the split. Taking 1 from each end maps masks back to
// residues: with 3 bits, masks 5 .. 8 become residues 4 .. 7. bits must be below 64.
residue_range residue_cut(int bits, shard part)
{
    // The residues as masks 1 .. 2^bits, cut as the masks of a shard are.
    const mask_range mine = detail::split_range(mask_range{1, std::uint64_t{1} << bits}, part.of, part.part - 1);
    return residue_range{mine.first - 1, mine.last - 1};
}

// Only indices in the first two quarters count. Negative values wrap modulo 2^64, which keeps the
// low bits right: 5 and -7 with 3 bits sum to 2^64 - 2, whose residue is 6.
std::uint64_t residue_of(const std::array<int, 4> &quarter_sizes, int bits, std::span<const std::size_t> indices,
                         const std::function<std::int64_t(std::size_t)> &value_of)
{
    const std::size_t half = static_cast<std::size_t>(quarter_sizes[0]) + static_cast<std::size_t>(quarter_sizes[1]);
    std::uint64_t sum = 0;
    for (const std::size_t i : indices) {
        if (i < half) {
            sum += static_cast<std::uint64_t>(value_of(i));
        }
    }
    return sum & ((std::uint64_t{1} << bits) - 1);
}

void keep_first(std::vector<std::vector<std::size_t>> &kept, std::span<const std::vector<std::size_t>> more,
                std::size_t limit, order ranking)
{
    detail::keep_first(kept, more, limit, ranking);
}

void keep_first(std::vector<std::uint64_t> &kept, std::span<const std::uint64_t> more, std::size_t limit, order ranking)
{
    detail::keep_first(kept, more, limit, ranking);
}

namespace detail {

// Counts the leading subsets of found that the cursor already proves, stopping at the first it
// does not, since a later one has no certain place after a gap. At size point 3:7, any subset of 2
// values is in place and so is {1, 4, 6}, but {0, 2, 7} is not, as its top index is not below 7.
// This reads the last index as the highest, so indices must ascend. A residue cursor proves no
// place and gives 0.
std::size_t proven_first(order ranking, const zeroset::cursor &proven, std::span<const subset> found) noexcept
{
    std::size_t settled = 0;
    for (const subset &s : found) {
        const std::size_t size = s.indices.size();
        const bool in_place =
            proven.of == zeroset::cursor::unit::size
                ? size < proven.at.size || (size == proven.at.size && s.indices.back() < proven.at.top)
                : proven.of == zeroset::cursor::unit::mask && ranking == order::smallest && s.mask &&
                      first_proven(settled + 1, settled + 1, *s.mask, proven.point);
        if (!in_place) {
            break;
        }
        ++settled;
    }
    return settled;
}

} // namespace detail

// Changes only a stopped claim in the smallest order that has a space, a proven point and a kept
// subset. The last kept subset is the one tested, so kept must be in ranking order. Once found,
// the claim's proven point moves to the end of its space; a second call then changes nothing.
void settle(claim &c)
{
    if (c.state != status::stopped || c.ranking != order::smallest || !c.proven_below || !c.space || c.kept.empty()) {
        return;
    }
    if (first_proven(c.kept.size(), c.limit, mask_of(c.kept.back()), *c.proven_below)) {
        c.state = status::found;
        c.proven_below = end_of(*c.space);
    }
}

claim combine(const claim &lower, const claim &upper)
{
    const std::array<claim, 2> parts{lower, upper};
    return combine(parts);
}

claim combine(std::span<const claim> parts)
{
    if (parts.empty()) {
        throw error("no parts to combine", error_kind::invalid_options);
    }
    claim c = parts.front();
    // Needed for a single part, which never goes through combine_proofs.
    if (!c.residues && c.ranking == order::fewest && !c.settled()) {
        c.proven_below.reset(); // as combine_proofs has it: no prefix of the masks proves the fewest
    }
    for (const claim &upper : parts.subspan(1)) {
        c = combine_proofs(c, upper);
    }
    settle(c);
    // Reads the original parts, because the folded claim no longer tells which part counted which
    // size.
    combine_counts(parts, c);
    return c;
}

// Masks exist only up to 64 values; beyond that the claim has neither a space nor proven_below,
// and kept still works because it holds indices.
claim claim_of(const result &r, const options &opts, std::size_t values)
{
    claim c;
    c.ranking = opts.ranking;
    c.limit = opts.limit;
    c.values = values;
    c.max_size = opts.max_size;
    c.state = r.outcome;
    const bool masks = values <= 64;
    if (r.used.method == engine::quarters) {
        c.residues = r.used.residues;
        c.residue_bits = r.used.residue_bits;
        c.proven_residue = r.proven_residue;
        if (masks) {
            // A quarters search is cut by residues, so each of its parts spans the whole space of
            // masks.
            c.space = shard_range(static_cast<int>(values), shard{});
        }
        // Only the part that starts at residue 0 brings a proven point in masks; combine_proofs
        // carries it along from the lowest part.
        if (masks && r.used.residues.first == 0) {
            c.proven_below = r.proven_below;
        }
    } else if (masks) {
        c.space = r.used.range;
        // A search by size that stopped proves sizes, not masks.
        if (r.used.method != engine::ksum || r.outcome != status::stopped) {
            c.proven_below = r.proven_below;
        }
    }
    for (const subset &s : r.subsets) {
        c.kept.push_back(s.indices);
    }
    c.count = r.count;
    c.counted_sizes = r.counted_sizes;
    return c;
}

} // namespace zeroset
