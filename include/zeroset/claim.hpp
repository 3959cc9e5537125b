// What a search has proven, in one place: where it stands (a cursor), what it
// covers and settled (a claim), and how the claims of parts searched apart
// add up to the claim of the whole (combine). The command's records and
// checkpoints, zeroset-mpi's parts and the Python results all say what they
// proved through these, so that "proven" means one thing everywhere.
#pragma once

#include <zeroset/zeroset.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zeroset {

// Where a search stands, in the units of its engine: a mask (every mask of
// the range below it searched; 0 stands for 2^64, the end of 64 values), a
// size:index point of the search by size (see size_point), or a residue of
// the quarters engine (see residue_range).
struct cursor {
    enum class unit { mask, size, residue };
    unit of = unit::mask;
    std::uint64_t point = 0; // a mask or a residue
    size_point at;           // unit::size

    [[nodiscard]] static cursor mask(std::uint64_t m) noexcept { return cursor{unit::mask, m, {}}; }
    [[nodiscard]] static cursor size(size_point p) noexcept { return cursor{unit::size, 0, p}; }
    [[nodiscard]] static cursor residue(std::uint64_t r) noexcept { return cursor{unit::residue, r, {}}; }
};

// The text of a cursor as the command takes it after --resume-from: "M" for
// a mask (0 written "2^64"), "SIZE:TOP", "residue:R".
std::string to_string(const cursor &c);

// Why a text is no cursor: the piece that is not a number in decimal or 0x
// hexadecimal ("" for a mask, else "residue", "size" or "index"), or a size of 0.
struct cursor_fault {
    enum class reason { not_a_number, size_zero };
    reason why = reason::not_a_number;
    std::string_view piece;
};
// The cursor that to_string writes, from its text ("2^64" aside, which no
// search resumes at: nothing is left after it).
std::variant<cursor, cursor_fault> parse_cursor(std::string_view text);

// Sets the resume point of opts that the cursor is (resume_from, resume_at
// or resume_residue) and, when the engine is automatic, asks for the engine
// that has such points: ksum for a size, quarters for a residue.
void resume_at(options &opts, const cursor &c);

// Part `part` of the residues 0 .. 2^bits - 1 of the quarters engine: nearly
// equal contiguous parts, larger ones first, as plan::residues cuts them.
residue_range residue_cut(int bits, shard part);

// The residue of a subset outside the quarters engine's ordered pass: the sum
// of its values in the two lower quarters modulo 2^bits, as the engine adds
// them (modulo 2^64). `value_of(i)` is value i.
std::uint64_t residue_of(const std::array<int, 4> &quarter_sizes, int bits, std::span<const std::size_t> indices,
                         const std::function<std::int64_t(std::size_t)> &value_of);

// The first `limit` in the ranking of kept and more, each once, into kept:
// subsets by their indices, or masks (n <= 64).
void keep_first(std::vector<std::vector<std::size_t>> &kept, std::span<const std::vector<std::size_t>> more,
                std::size_t limit, order ranking);
void keep_first(std::vector<std::uint64_t> &kept, std::span<const std::uint64_t> more, std::size_t limit,
                order ranking);

// What a search of a part of the space proved. Parts are ranges of masks
// (n <= 64), or parts of the quarters engine's residues; a search of more
// than 64 values by any other engine covers the whole and has no point.
struct claim {
    order ranking = order::smallest;
    std::size_t limit = 1;
    std::size_t values = 0;
    std::size_t max_size = 0; // the bound on the size of a subset (0: none)
    // The masks that proven_below lies in (n <= 64): the part's range, or for
    // parts of the residues the whole space.
    std::optional<mask_range> space;
    // The part of the quarters engine's residues covered, and the number of bits of them.
    std::optional<residue_range> residues;
    int residue_bits = 0;
    status state = status::stopped;
    // Every mask of space below it is searched (0: 2^64); nullopt when no
    // prefix of the masks is proven.
    std::optional<std::uint64_t> proven_below;
    // Every residue of the part below it is settled; nullopt while the
    // ordered pass is not done.
    std::optional<std::uint64_t> proven_residue;
    // The first `limit` found, in the ranking; each a true sum to the target.
    std::vector<std::vector<std::size_t>> kept;
    std::optional<std::uint64_t> count;
    std::optional<result::size_span> counted_sizes;

    [[nodiscard]] bool settled() const noexcept { return state != status::stopped; }
};

// The rule of the smallest order: of the masks found, the first `limit`
// there are in the range once `limit` of them lie below the point below
// which every mask of the range is searched (0: 2^64, all of them). `kept`
// masks were found, the last of them (the largest) `last`.
[[nodiscard]] constexpr bool first_proven(std::size_t kept, std::size_t limit, std::uint64_t last,
                                          std::uint64_t proven_below) noexcept
{
    return kept > 0 && kept == limit && (proven_below == 0 || last < proven_below);
}

// The one rule of what a stopped claim proves: in the smallest order, when
// `limit` subsets lie below the proven point they are the answer, whatever
// lies above it (found, proven to the end of its space).
void settle(claim &c);

// The claim of two adjacent parts, `lower` before `upper` (of the same
// question): the first `limit` of the union in the ranking, proven as far as
// the lower part is and, when it is settled, as far as the upper one is;
// counted once both are settled and counted. Throws error for parts that are
// not adjacent or not of one question.
claim combine(const claim &lower, const claim &upper);
// The claim of parts that tile a space in order; counts of one size in the
// fewest order add up over all the parts at once.
claim combine(std::span<const claim> parts);

// The quarters engine's search of the part of its residues that opts ask
// for, in the smallest order without a count (error otherwise), resumable:
// from what an earlier run claimed (`from`: the subsets it kept;
// proven_residue, or while the ordered pass was not done, proven_below
// within it), in stretches of about `stretch` seconds, each resumed at the
// residue that the one before it reached (twice as long after one that
// settled none). `reached` hears the claim so far before each stretch and,
// with `last`, once at the end: proven_residue where the residues stand,
// proven_below where the ordered pass stands (2^ordered_bits once it is
// done; one past the last mask of the values once all is settled, n <= 64).
// It may throw: the search then ends and the exception goes on. opts.stop
// and opts.time_limit stop it as they stop find, and opts.progress hears the
// share of the part's residues settled.
result find_resumable(std::span<const std::int64_t> values, std::int64_t target, const options &opts, const claim &from,
                      double stretch, const std::function<void(const claim &, bool last)> &reached);

// The same of values of several components (as find of columns takes
// them): every subset adds up to every component's target and carries their
// sums. Throws error as find of columns does.
result find_resumable(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets,
                      const options &opts, const claim &from, double stretch,
                      const std::function<void(const claim &, bool last)> &reached);

// What the result of a search proves of the range or the part of the
// residues that it covered.
claim claim_of(const result &r, const options &opts, std::size_t values);

} // namespace zeroset
