/*
 * Renders a finished plan without running a search, once as text for a reader and once as JSON.
 * Both forms start from the same plan_report: its outer fields describe the question, and the
 * chosen plan inside it tells how the engine would work and what it would cost. The text picks its
 * lines by engine and leaves out what does not apply, while the JSON has the same plan fields for
 * every engine. The functions share no state and leave the plan as it is.
 */
#include "amount.h"
#include "forms.h"
#include "output.h"

#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iomanip>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

namespace zeroset::cli {

using json = nlohmann::ordered_json;

json plan_json(const zeroset::plan &p)
{
    json sizes = json::array();
    for (const zeroset::plan::size_cost &c : p.sizes) {
        sizes.push_back({{"size", c.size},
                         {"table_entries", c.table_entries},
                         {"lookups", c.lookups},
                         {"table_bytes", c.table_bytes},
                         {"estimated_seconds", c.estimated_seconds}});
    }
    // The keys come out in the order written here, because ordered_json keeps insertion order. The
    // ends of the mask range go out as strings: they can need all 64 bits, and many JSON readers
    // hold numbers as doubles, exact only up to 2^53.
    return {{"engine", zeroset::to_string(p.method)},
            {"sizes", sizes},
            {"threads", p.threads},
            {"low_bits", p.low_bits},
            {"high_bits", p.high_bits},
            {"dp_span", p.dp_span},
            {"quarter_sizes", p.quarter_sizes},
            {"residue_bits", p.residue_bits},
            {"residues", {{"first", p.residues.first}, {"last", p.residues.last}}},
            {"ordered_bits", p.ordered_bits},
            {"table_bytes", p.table_bytes},
            {"work", p.work},
            {"estimated_seconds", p.estimated_seconds},
            {"space", {{"first", std::to_string(p.range.first)}, {"last", std::to_string(p.range.last)}}}};
}

void print_text(std::ostream &out, const plan_report &p)
{
    const zeroset::plan &c = p.chosen;
    out << "Plan for " << p.values << (p.values == 1 ? " value" : " values");
    if (p.targets.empty()) {
        out << ", target " << format_amount(p.target, p.decimals);
    } else {
        out << " of " << p.targets.size() << " components, targets";
        for (std::size_t k = 0; k < p.targets.size(); ++k) {
            out << (k == 0 ? " " : ", ") << p.targets[k];
        }
    }
    out << " (no search was run):\n";
    out << "  engine     " << zeroset::to_string(c.method);
    if (c.method == zeroset::engine::mitm) {
        out << ": the low " << c.low_bits << " values tabled, the high " << c.high_bits << " enumerated";
    } else if (c.method == zeroset::engine::dp) {
        out << ": reachable sums over a span of " << c.dp_span;
    } else if (c.method == zeroset::engine::ksum) {
        out << ": subsets of 1, 2, 3, ... values in turn, each size by a meet in the middle";
    } else if (c.method == zeroset::engine::quarters) {
        out << ": the values in quarters of " << c.quarter_sizes[0] << ", " << c.quarter_sizes[1] << ", "
            << c.quarter_sizes[2] << " and " << c.quarter_sizes[3]
            << ", the sums of the lower two meeting those of the upper two one residue at a time";
    }
    out << "\n";
    if (c.method == zeroset::engine::quarters) {
        const std::uint64_t all = std::uint64_t{1} << c.residue_bits;
        out << "  residues   " << all << " (2^" << c.residue_bits << "), the sums of the lower half modulo 2^"
            << c.residue_bits;
        // Residues count from 0, so the whole set is 0 .. all - 1, and the part is named only when
        // it is smaller. With residue_bits 10, all is 1024: 0 .. 1023 adds nothing, 0 .. 511 is
        // printed.
        if (c.residues.first != 0 || c.residues.last + 1 != all) {
            out << "; this part: " << c.residues.first << " .. " << c.residues.last;
        }
        out << "\n";
        // The pass over the small masks belongs to the part that starts at residue 0, so a plan
        // for a later part does not announce it.
        if (c.residues.first == 0) {
            out << "  first      the masks below 2^" << c.ordered_bits << " in mask order, by mitm: the low "
                << c.low_bits << " values tabled, the high " << c.high_bits << " enumerated\n";
        }
    }
    // For ksum these rows are the search itself; beside another engine they are a pass that runs
    // before it, hence the two headings.
    if (!c.sizes.empty()) {
        out << (c.method == zeroset::engine::ksum ? "  sizes      "
                                                  : "  first      by size, where cheap beside it:\n  sizes      ")
            << "size  table       lookups     memory      estimate\n";
        for (const zeroset::plan::size_cost &k : c.sizes) {
            // A stream of its own for the row keeps std::left and the precision from sticking to
            // out. The size is written before std::left and so stays right-aligned; setw holds for
            // one field and has to be repeated.
            std::ostringstream row;
            row << std::setprecision(3) << "             " << std::setw(4) << k.size << "  " << std::left
                << std::setw(10) << k.table_entries << "  " << std::setw(10) << k.lookups << "  " << std::setw(10)
                << format_bytes(static_cast<double>(k.table_bytes)) << "  " << format_seconds(k.estimated_seconds);
            out << row.str() << "\n";
        }
    }
    out << "  threads    " << c.threads << "\n";
    out << "  memory     " << format_bytes(static_cast<double>(c.table_bytes)) << " of tables";
    if (p.memory_budget != 0) {
        out << " (budget " << format_bytes(static_cast<double>(p.memory_budget)) << ")";
    }
    out << "\n";
    std::ostringstream work;
    work << std::setprecision(3) << c.work;
    out << "  work       " << work.str() << (c.method == zeroset::engine::dp ? " bitset words" : " sums") << "\n";
    out << "  estimate   " << format_seconds(c.estimated_seconds) << " on this machine\n";
    if (!c.range.empty()) {
        out << "  masks      " << c.range.first << " .. " << c.range.last << "\n";
    }
}

json to_json(const plan_report &p)
{
    json j = {{"zeroset", json_version}};
    // Can add a second key, input_bytes, when the name is not valid UTF-8.
    put_text(j, "input", p.input);
    j["values"] = p.values;
    j["decimals"] = p.decimals;
    j["target"] = p.target;
    j["target_text"] = format_amount(p.target, p.decimals);
    if (!p.targets.empty()) {
        j["targets_text"] = p.targets;
    }
    j["memory_budget"] = p.memory_budget;
    j["plan"] = plan_json(p.chosen);
    return j;
}

} // namespace zeroset::cli
