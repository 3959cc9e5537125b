// The planner: the refusals of impossible requests, each a condition and
// its message in a table, and the choice among the engines' estimates.
// Internal to the library.
#pragma once

#include "registry.hpp"

#include <zeroset/zeroset.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace zeroset::detail {

// What the rules look at: the request, and what planning learnt of it so
// far (each table is read once the facts it needs are known). Until the
// options pass their rules, the range is the shard's whole.
struct rule_facts : request_facts {
    using request_facts::request_facts;

    candidate quarters; // the quarters engine's estimate, when asked for
    // The search by size: whether it holds even its first size, the first
    // size it cannot hold, whether it reaches its bound, and whether it is
    // the plan unless it falls short of that bound.
    bool no_size_fits = false;
    std::size_t next_size = 0;
    bool covers = false;
    bool by_size_only = false;
    std::uint64_t dp_bytes = 0;
    bool nothing_fits = false; // no engine's plan fits the budget
    // The automatic plan of a shard, or of a resume point by residue, where
    // the whole search would take quarters: it cuts the quarters' residues.
    bool by_residue = false;
};

struct rule {
    bool (*refuses)(const rule_facts &);
    std::string (*says)(const rule_facts &);
    error_kind kind;
    // The member of options whose own value the rule refuses, carried by its
    // error; null when it refuses several together, the input or the budget.
    const char *option = nullptr;
};

// In the order they are read: the input; the options and the engine asked
// for; the quarters engine's own, once its estimate is known; and, once
// every estimate is known, what does not fit the budget: its last rule
// holds whenever nothing fits.
extern const std::span<const rule> input_rules;
extern const std::span<const rule> option_rules;
extern const std::span<const rule> quarters_rules;
extern const std::span<const rule> budget_rules;

// The plan that make_plan returns; `refused`, when given, is set to the
// rule that refused the request, if one did. `mixed`: the values mix several
// components (request_facts::mixed); `components`: those that they encode
// or mix, when several (request_facts::components).
plan choose(std::span<const std::int64_t> values, std::int64_t target, const options &opts,
            const rule **refused = nullptr, bool mixed = false, const mixed_components *components = nullptr);

} // namespace zeroset::detail
