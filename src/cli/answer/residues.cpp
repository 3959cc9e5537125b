/*
 * Carries the residue state of an answer to JSON and back, and tells whether a subset falls in the
 * pass over the small masks. A missing state is written as null, and reading expects an object, so
 * the caller deals with null first.
 */
#include "forms.h"
#include "json_fields.h"
#include "output.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

// The indices must be in increasing order, since only the last is looked at: if the largest index
// is below ordered_bits, the mask is below 2^ordered_bits. With ordered_bits 20, {3, 19} is in the
// pass and {3, 20} is not. An empty subset is not.
bool in_ordered_pass(const residue_part &r, const std::vector<std::size_t> &indices)
{
    return !indices.empty() && indices.back() < static_cast<std::size_t>(r.ordered_bits);
}

json residues_json(const std::optional<residue_part> &r)
{
    if (!r) {
        return nullptr;
    }
    return {{"bits", r->bits},
            {"count", r->count()},
            {"quarter_sizes", r->quarter_sizes},
            {"ordered_bits", r->ordered_bits},
            {"first", r->range.first},
            {"last", r->range.last},
            {"searched_from", r->searched_from},
            {"proven", r->proven ? json(*r->proven) : json(nullptr)}};
}

// The residues of the quarters engine, added by version 4.
residue_part residues_from_json(const json_fields &r, const json &q)
{
    residue_part part;
    part.bits = r.number<int>(q, "bits", "residues.");
    if (part.bits < 1 || part.bits > 40) {
        r.fail("residues.bits", "must be 1 to 40");
    }
    // The count follows from bits, so it is compared and not stored. The range of bits is checked
    // first because count() builds on it.
    if (r.number<std::uint64_t>(q, "count", "residues.") != part.count()) {
        r.fail("residues.count", "must be 2^bits");
    }
    const json &sizes = r.array(q, "quarter_sizes", "residues.");
    if (sizes.size() != 4) {
        r.fail("residues.quarter_sizes", "must hold four sizes");
    }
    for (std::size_t k = 0; k < 4; ++k) {
        part.quarter_sizes.at(k) = r.number_at<int>(sizes, k, "residues.quarter_sizes");
    }
    part.ordered_bits = r.number<int>(q, "ordered_bits", "residues.");
    part.range.first = r.number<std::uint64_t>(q, "first", "residues.");
    part.range.last = r.number<std::uint64_t>(q, "last", "residues.");
    part.searched_from = r.number<std::uint64_t>(q, "searched_from", "residues.");
    if (!r.get(q, "proven", "residues.").is_null()) {
        part.proven = r.number<std::uint64_t>(q, "proven", "residues.");
    }
    return part;
}

} // namespace zeroset::cli
