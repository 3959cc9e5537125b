// The planner's rules and the engines' rooms: every rule refuses some
// request with its own message, and what each engine says it takes is what
// the planner lets through to it.
#include "components.hpp"
#include "planner.hpp"
#include "registry.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using zeroset::engine;
using zeroset::options;
using zeroset::order;

// n values spread over a span, every other one negative.
std::vector<std::int64_t> spread(std::size_t n, std::int64_t span = 1000)
{
    // One entry for each index, filled in place, so n of 0 gives an empty vector.
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The product is reduced modulo 1009 before 1 is added, so a magnitude is never 0, and
        // with the default span, where the factor is 1, magnitudes run from 1 to 1009. 1009 is
        // prime and does not divide 7919, so no magnitude comes twice within 1009 entries. For i =
        // 1, 7919 % 1009 is 856 and x is 857; for i = 2 it is 703 and x is 704.
        const auto x = static_cast<std::int64_t>(i * 7919 % 1009 + 1) * (span / 1000);
        // Even indices stay positive: spread(4) is 1, -857, 704, -551.
        v[i] = i % 2 == 0 ? x : -x;
    }
    return v;
}

// One request that the planner must refuse. Both PlannerRules tests start from default options,
// apply set to them and plan the values for target 0, so a case has to break exactly the rule it
// is meant for and satisfy those tested before it.
struct refused_case {
    // Also the key by which ARefusalOfOneOptionNamesIt looks up the option expected in the error,
    // so renaming a case means renaming it there too.
    const char *name;
    std::vector<std::int64_t> values;
    // Changes only the options the case is about; the others keep their defaults.
    std::function<void(options &)> set;
    // A part of the message, looked for as a substring, so it has to be distinctive enough to tell
    // this rule's refusal from another's.
    const char *says;
};

// Cases that break a rule with values of one component. Sizes are picked to land just past a
// bound: 65 values for a mask of 64 bits, 97 for an engine that takes 96, 7 for one that needs 8.
// Three values have 2^3 = 8 masks, 0 to 7, so resuming from 9 is past the end. A new rule in the
// planner's tables needs a case of its own, or EveryRuleRefusesSomeRequestWithItsMessage fails.
std::vector<refused_case> cases()
{
    // The inner lambda copies e, because it is stored in the case and called long after the call
    // to ask has returned.
    const auto ask = [](engine e) { return [e](options &o) { o.method = e; }; };
    return {
        {"limit", spread(4), [](options &o) { o.limit = 0; }, "limit must be"},
        {"shard", spread(4),
         [](options &o) {
             // Parts are numbered from 1, so part 0 is the one just below the first.
             o.part = {0, 3};
         },
         "shard 0 of 3 does not exist"},
        {"time_limit", spread(4), [](options &o) { o.time_limit = -1; }, "the time limit"},
        {"mask_past_64", spread(65), [](options &o) { o.resume_from = 5; }, "a resume point is a mask"},
        {"threads", spread(4), [](options &o) { o.threads = -1; }, "threads must be"},
        {"resume_past_the_end", spread(3), [](options &o) { o.resume_from = 9; }, "past the end of the space"},
        {"mitm_past_64", spread(65), ask(engine::mitm), "the mitm engine takes at most 64"},
        {"quarters_past_its_most", spread(97), ask(engine::quarters), "the quarters engine takes at most 96"},
        {"quarters_by_mask", spread(10),
         [](options &o) {
             // The engine has to be named: a resume point by mask is refused here because quarters
             // was asked for, not because of the mask itself, which lies well inside the 2^10
             // masks of ten values.
             o.method = engine::quarters;
             o.resume_from = 2;
         },
         "searches a residue at a time"},
        {"residue_not_quarters", spread(10), [](options &o) { o.resume_residue = 1; }, "a resume point by residue"},
        {"residue_source_not_quarters", spread(10),
         [](options &o) { o.residues.next = [] { return std::optional<zeroset::residue_range>(); }; },
         "ranges of residues handed out by the caller are the quarters engine's"},
        {"residue_source_with_a_shard", spread(10),
         [](options &o) {
             // Asking for quarters gets past the rule of the case above, which refuses a source of
             // residues for another engine, and leaves the part as the only thing wrong.
             o.method = engine::quarters;
             o.part = {1, 2};
             o.residues.next = [] { return std::optional<zeroset::residue_range>(); };
         },
         "take the place of a part: no shard with them"},
        {"dp_shard", spread(10),
         [](options &o) {
             o.method = engine::dp;
             o.part = {1, 2};
         },
         "the dp engine searches the whole space"},
        {"bound_not_fewest", spread(10), [](options &o) { o.max_size = 2; }, "a bound on the number of values"},
        {"ksum_smallest", spread(10), ask(engine::ksum), "it gives the fewest order only"},
        {"count_resumed_inside_a_size", spread(10),
         [](options &o) {
             // The fewest order is set because ksum refuses any other, as the ksum_smallest case
             // shows. What remains to refuse is a count that would start at 2:1, partway through
             // the subsets of two values.
             o.method = engine::ksum;
             o.ranking = order::fewest;
             o.count = true;
             o.resume_at = zeroset::size_point{2, 1};
         },
         "resume it at the start of a size (2:0)"},
        {"size_not_ksum", spread(10),
         [](options &o) {
             // The point is at the start of a size and no count is asked for, so the rule about
             // resuming inside a size has nothing to refuse here.
             o.ranking = order::fewest;
             o.resume_at = zeroset::size_point{2, 0};
         },
         "a resume point by size is the ksum engine's"},
        {"ksum_shard", spread(10),
         [](options &o) {
             // As in the other ksum cases, the fewest order keeps the rule about the order from
             // answering first.
             o.method = engine::ksum;
             o.ranking = order::fewest;
             o.part = {1, 2};
         },
         "the ksum engine searches by size, not by mask"},
        {"ranges_fewest", spread(10),
         [](options &o) {
             o.ranking = order::fewest;
             o.ranges.next = [] { return std::optional<zeroset::mask_range>{}; };
         },
         "ranges handed out by the caller"},
        {"shard_past_64", spread(65),
         [](options &o) {
             o.part = {1, 2};
         },
         "shards cut the space of masks"},
        {"dp_count_fewest", spread(10),
         [](options &o) {
             o.method = engine::dp;
             o.ranking = order::fewest;
             o.count = true;
         },
         "the dp engine counts the subsets of every size together"},
        {"residue_outside_the_part", spread(10),
         [](options &o) {
             o.method = engine::quarters;
             o.part = {1, 2};
             o.resume_residue = 1000;
         },
         "the resume residue 1000 lies outside this part's"},
        {"quarters_below_its_fewest", spread(7), ask(engine::quarters), "takes at least 8 values, not 7"},
        {"quarters_budget", spread(20),
         [](options &o) {
             // Twenty values are within the 8 to 96 that quarters takes, so only the budget can
             // refuse.
             o.method = engine::quarters;
             o.memory_budget = 1;
         },
         "the quarters engine needs"},
        {"ksum_budget", spread(10),
         [](options &o) {
             o.method = engine::ksum;
             o.ranking = order::fewest;
             o.memory_budget = 1;
         },
         "cannot hold even the table of its first size"},
        {"bound_beyond_the_budget", spread(40),
         [](options &o) {
             // The budget of 2^16 has to fall between two rules: large enough for the table of the
             // first size, unlike the budget of 1 in the case above, yet too small for what a
             // bound of 20 values asks. Changing the number of values, the bound or the budget can
             // move this case onto the other rule.
             o.method = engine::ksum;
             o.ranking = order::fewest;
             o.max_size = 20;
             o.memory_budget = 1 << 16;
         },
         "and the bound of 20 values asks for them"},
        {"mitm_budget", spread(10),
         [](options &o) {
             o.method = engine::mitm;
             o.memory_budget = 1;
         },
         "the mitm engine needs at least"},
        {"dp_budget", spread(10),
         [](options &o) {
             o.method = engine::dp;
             o.memory_budget = 1;
         },
         "the dp engine needs"},
        {"tolerance_shard", spread(10),
         [](options &o) {
             o.tolerance = zeroset::band{1, 1};
             o.part = {1, 2};
         },
         "a tolerance searches the sums near the target one after another"},
        {"tolerance_count_fewest", spread(10),
         [](options &o) {
             o.tolerance = zeroset::band{1, 1};
             o.ranking = order::fewest;
             o.count = true;
         },
         "count with a tolerance in the smallest order"},
        {"tolerance_past_64_bits", spread(10),
         [](options &o) {
             // The largest unsigned 64-bit value as one side of the band, which no signed 64-bit
             // sum can reach from target 0.
             o.tolerance = zeroset::band{0, std::numeric_limits<std::uint64_t>::max()};
         },
         "the tolerance reaches sums beyond 64-bit integers"},
        {"past_64_beyond_the_budget", spread(70), [](options &o) { o.memory_budget = 1; }, "too many for mitm"},
        {"nothing_fits", spread(10), [](options &o) { o.memory_budget = 1; }, "no plan fits"},
        {"lattice_shard", spread(10),
         [](options &o) {
             // These values have one component, which the lattice engine refuses as well, as the
             // next case shows. The message expected here therefore also fixes an order: the rule
             // about shards has to answer before the one about components.
             o.method = engine::lattice;
             o.part = {1, 2};
         },
         "the lattice engine enumerates the short vectors of a lattice"},
        {"lattice_of_one_component", spread(10), ask(engine::lattice), "solves values of several components"},
    };
}

// Every rule of every table refuses some request, with its message and its
// kind, through make_plan as through the planner: a rule that an earlier one
// shadows, or one that nothing reaches, fails here.
TEST(PlannerRules, EveryRuleRefusesSomeRequestWithItsMessage)
{
    // Rules are told apart by address, not by message or kind. The set is filled by the refusals
    // below and compared at the end with the tables themselves.
    std::set<const zeroset::detail::rule *> reached;
    // mixed: the values mix several components, planned as find plans them.
    const auto refuses = [&reached](const refused_case &c, bool mixed) {
        SCOPED_TRACE(c.name);
        options opts;
        c.set(opts);
        // Reset for each case, so a rule left over from an earlier one cannot pass for this one's.
        const zeroset::detail::rule *refused = nullptr;
        try {
            static_cast<void>(zeroset::detail::choose(c.values, 0, opts, &refused, mixed));
            // Reached only if choose did not throw. The failure is recorded and the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const zeroset::error &e) {
            // A fatal assertion in a lambda returns from the lambda alone, so the later cases
            // still run, while the lines below can rely on refused not being null.
            ASSERT_NE(refused, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(e.kind(), refused->kind);
            // The insertion fails if an earlier case already hit this rule. That keeps cases and
            // rules one to one: a case caught by the wrong rule shows up here even if its message
            // happens to match.
            EXPECT_TRUE(reached.insert(refused).second) << "a second case of the rule that says: " << e.what();
            try {
                // make_plan is given a single list of values here and has no argument to say that
                // they are mixed, so the mixed case goes through plan_mixed.
                static_cast<void>(mixed ? zeroset::detail::plan_mixed(c.values, 0, opts)
                                        : zeroset::make_plan(c.values, 0, opts));
                ADD_FAILURE() << "make_plan accepted";
            } catch (const zeroset::error &again) {
                // The whole text is compared here, not just the part in says.
                EXPECT_STREQ(again.what(), e.what());
                EXPECT_EQ(again.kind(), e.kind());
            }
        }
    };
    for (const refused_case &c : cases()) {
        refuses(c, false);
    }
    // Kept out of cases() because it is refused only when planned as mixed, and the other test
    // that walks cases() plans without that flag.
    refuses({"dp_of_mixed_components", spread(10), [](options &o) { o.method = engine::dp; }, "multiply past 2^62"},
            true);
    for (const auto table : {zeroset::detail::input_rules, zeroset::detail::option_rules,
                             zeroset::detail::quarters_rules, zeroset::detail::budget_rules}) {
        // The rules are taken by reference and looked up by address, so the tables have to be
        // views of the very rules that choose reports; copied elements would not be found in the
        // set.
        for (const zeroset::detail::rule &r : table) {
            EXPECT_TRUE(reached.contains(&r))
                << "rule " << (&r - table.data()) << " of a table of " << table.size() << " refuses nothing";
        }
    }
}

// A refusal of one option's own value names that option, through make_plan
// as through the planner, so that a face reports it against its own field
// rather than by the words of the message; a refusal of several options
// together, of the input or of the budget names none.
TEST(PlannerRules, ARefusalOfOneOptionNamesIt)
{
    // Case name to the option its error must name. A case that is not listed, such as dp_shard,
    // must name none, so a new case that refuses one option's own value has to be added here.
    const std::map<std::string, std::string> named = {
        {"limit", "limit"},
        {"shard", "part"},
        {"time_limit", "time_limit"},
        {"mask_past_64", "resume_from"},
        {"threads", "threads"},
        {"resume_past_the_end", "resume_from"},
        {"residue_outside_the_part", "resume_residue"},
        {"tolerance_shard", "tolerance"},
        {"tolerance_count_fewest", "tolerance"},
        {"tolerance_past_64_bits", "tolerance"},
    };
    // Counts the cases found in the map. Compared with the map's size at the end, it makes a key
    // that matches no case fail instead of going unnoticed.
    std::size_t seen = 0;
    for (const refused_case &c : cases()) {
        SCOPED_TRACE(c.name);
        const auto it = named.find(c.name);
        const std::string expected = it == named.end() ? std::string() : it->second;
        seen += it == named.end() ? 0 : 1;
        options opts;
        c.set(opts);
        const zeroset::detail::rule *refused = nullptr;
        try {
            static_cast<void>(zeroset::detail::choose(c.values, 0, opts, &refused));
            ADD_FAILURE() << "accepted";
        } catch (const zeroset::error &e) {
            EXPECT_EQ(e.option(), expected) << e.what();
        }
        try {
            static_cast<void>(zeroset::make_plan(c.values, 0, opts));
            ADD_FAILURE() << "make_plan accepted";
        } catch (const zeroset::error &e) {
            EXPECT_EQ(e.option(), expected) << e.what();
        }
    }
    EXPECT_EQ(seen, named.size());
}

// Whether the planner lets a request through to the engine asked for: a
// refusal for want of memory still says the engine takes the request.
bool takes(engine e, std::size_t n, const std::function<void(options &)> &set)
{
    // The method is set before the caller's changes are applied, so those add to a request for
    // this engine.
    options opts;
    opts.method = e;
    set(opts);
    // The lattice engine takes values of several components only.
    const std::vector<std::int64_t> values = spread(n);
    const std::vector<std::int64_t> other = spread(n, 77);
    // The spans refer to the two vectors above, which therefore have to outlive the call to
    // make_plan. There is one target for each column.
    const std::vector<std::span<const std::int64_t>> columns{values, other};
    const std::vector<std::int64_t> targets{0, 0};
    try {
        static_cast<void>(e == engine::lattice ? zeroset::make_plan(columns, targets, opts)
                                               : zeroset::make_plan(values, 0, opts));
        return true;
    } catch (const zeroset::error &err) {
        // Only a refusal of kind invalid_options means that the engine does not take the request;
        // an error of another kind counts as taken.
        return err.kind() != zeroset::error_kind::invalid_options;
    }
}

// Compares what each room declares in supports() with what make_plan accepts, one feature at a
// time. The comparisons are equalities, so a feature declared but refused fails just as one
// accepted but not declared does.
TEST(EngineRooms, WhatEachSaysItTakesIsWhatThePlannerLetsThrough)
{
    using zeroset::detail::cursor;
    std::set<engine> seen;
    for (const zeroset::detail::engine_room *room : zeroset::detail::engine_rooms()) {
        const engine e = room->id();
        SCOPED_TRACE(zeroset::to_string(e));
        EXPECT_TRUE(seen.insert(e).second) << "listed twice";
        EXPECT_EQ(&zeroset::detail::room_of(e), room);
        const zeroset::detail::support s = room->supports();
        // Enough values for the engine's own minimum, and at least 12 otherwise, so that a refusal
        // below comes from the option being probed and not from the number of values.
        const std::size_t n = std::max<std::size_t>(s.fewest_values, 12);
        const auto fewest = [](options &o) { o.ranking = order::fewest; };
        // Picks an order that the engine gives, so that a probe of another option is not refused
        // for its order. ksum, for one, gets the fewest order; an engine with the smallest order
        // keeps the default.
        const auto in_order = [&](options &o) {
            if (!s.smallest_order) {
                o.ranking = order::fewest;
            }
        };
        EXPECT_EQ(takes(e, n, [](options &o) { o.ranking = order::smallest; }), s.smallest_order);
        EXPECT_EQ(takes(e, n, fewest), s.fewest_order);
        EXPECT_EQ(takes(e, n,
                        [](options &o) {
                            o.ranking = order::fewest;
                            o.count = true;
                        }),
                  s.count_fewest);
        EXPECT_EQ(takes(e, n,
                        [&](options &o) {
                            in_order(o);
                            o.part = {1, 2};
                        }),
                  s.shards);
        EXPECT_EQ(takes(e, n,
                        [&](options &o) {
                            // Mask 2 exists for any input of two values or more, so a refusal
                            // concerns the kind of resume point and not its place.
                            in_order(o);
                            o.resume_from = 2;
                        }),
                  s.resume == cursor::mask);
        EXPECT_EQ(takes(e, n,
                        [](options &o) {
                            // A point at the start of a size, in the fewest order that the ksum
                            // engine needs.
                            o.ranking = order::fewest;
                            o.resume_at = zeroset::size_point{2, 0};
                        }),
                  s.resume == cursor::size);
        EXPECT_EQ(takes(e, n,
                        [&](options &o) {
                            // Residue 0 still counts as a resume point: engines that resume some
                            // other way have to refuse it.
                            in_order(o);
                            o.resume_residue = 0;
                        }),
                  s.resume == cursor::residue);
        // The order is left at its default instead of going through in_order, because ranges from
        // the caller are refused in the fewest order, as the ranges_fewest case shows.
        EXPECT_EQ(takes(e, n, [](options &o) { o.ranges.next = [] { return std::optional<zeroset::mask_range>{}; }; }),
                  s.caller_ranges);
        // The guard also keeps the unsigned subtraction from wrapping round when an engine
        // declares no minimum.
        if (s.fewest_values > 0) {
            EXPECT_FALSE(takes(e, s.fewest_values - 1, in_order));
        }
        // A declared maximum below 200 is probed on both sides, as with 96 and 97 values for
        // quarters. A larger one counts as no practical limit and is only checked to accept 200
        // values.
        if (s.most_values < 200) {
            EXPECT_TRUE(takes(e, s.most_values, in_order));
            EXPECT_FALSE(takes(e, s.most_values + 1, in_order));
        } else {
            EXPECT_TRUE(takes(e, 200, in_order));
        }
    }
    // The engines are mitm, quarters, dp, ksum and lattice. Adding one to the list means raising
    // this number.
    EXPECT_EQ(seen.size(), 5U);
}

// 47 multiples of 2^16 of either sign and a 1: every sum has residue 0 or
// 1 modulo 2^16.
std::vector<std::int64_t> crowded_residues()
{
    // The seed is fixed, so each call returns the same values.
    std::mt19937_64 gen(48);
    std::vector<std::int64_t> v;
    for (int i = 0; i < 47; ++i) {
        // k runs from 1 to 2^36, and times 2^16 it is at most 2^52 in magnitude. No more than 24
        // of the values share a sign, so sums stay below 2^57 and fit in 64 bits.
        const auto k = static_cast<std::int64_t>(gen() % (std::uint64_t{1} << 36)) + 1;
        v.push_back((i % 2 == 0 ? k : -k) * 65536);
    }
    // The one value that is not a multiple of 2^16, and the 48th of the list.
    v.push_back(1);
    return v;
}

// Inputs whose sums crowd a few residues, or meet in long runs of equal
// sums, cost the engines what their matches cost, not what the number of
// their sums says. Each case's engine is the one measured faster on it
// (bench/zeroset.cpp, BM_crowded): 47 multiples of 2^16 and a 1 crowd the
// quarters' residues into two, where the meet in the middle's table does
// not care; a count of mostly zeros is a step a high mask for the meet in
// the middle; counted by size, the meet in the middle walks each of its
// 2^35 matches, where the quarters add runs of them in one step.
TEST(PlannerEstimates, CrowdedSumsTakeTheEngineThatSuitsThem)
{
    std::mt19937_64 gen(48);
    const std::vector<std::int64_t> crowded = crowded_residues();
    std::vector<std::int64_t> zeros(35, 0);
    const std::int64_t large[] = {0x3A5'1234'5677, 0x1F0'0FED'CBA9, 0x2D4'4321'0005, 0xC1'0F0F'F0F1};
    for (const std::int64_t v : large) {
        // The four large values go in at pseudo-random places among the 35 zeros, which gives 39
        // values. The index is taken modulo the current size, which starts at 35, so it is always
        // a valid position.
        zeros.insert(zeros.begin() + static_cast<std::ptrdiff_t>(gen() % zeros.size()), v);
    }
    // The sum of three of the large values. Adding any subset of the 35 zeros leaves it unchanged,
    // which gives 2^35 matches.
    const std::int64_t three = large[0] + large[1] + large[3];
    struct crowded_case {
        const char *name;
        // A reference, so the vectors have to outlive the cases; both are locals of the test.
        const std::vector<std::int64_t> &values;
        std::int64_t target;
        order ranking;
        bool count;
        engine takes;
    };
    // The target of 1025 has residue 1025 modulo 2^16, while sums of the crowded values have
    // residue 0 or 1, so nothing matches and the estimate is for a search of the whole space. The
    // two cases on zeros differ only in order, and that alone must change the engine.
    for (const crowded_case &c :
         {crowded_case{"residues crowded", crowded, 1025, order::smallest, false, engine::mitm},
          crowded_case{"zeros counted", zeros, three, order::smallest, true, engine::mitm},
          crowded_case{"zeros counted by size", zeros, three, order::fewest, true, engine::quarters}}) {
        // The choice has to be the same on one thread as on four.
        for (const int threads : {1, 4}) {
            options o;
            o.threads = threads;
            o.ranking = c.ranking;
            o.count = c.count;
            const zeroset::plan p = zeroset::make_plan(c.values, c.target, o);
            EXPECT_EQ(p.method, c.takes) << c.name << " on " << threads << " threads: " << zeroset::to_string(p.method)
                                         << " estimated at " << p.estimated_seconds << " s";
        }
    }
}

// A shard of a search that the automatic plan gives to quarters cuts the
// quarters' residues, alike in every process whatever its threads and
// budget, and its parts follow one another; one the meet in the middle
// suits keeps its masks.
TEST(PlannerEstimates, ShardsOfTheAutomaticPlanCutWhatItsEngineSearches)
{
    std::mt19937_64 gen(64);
    std::vector<std::int64_t> wide(64);
    for (std::int64_t &x : wide) {
        // The shift leaves 55 bits, so x lies from -2^54 up to but not including 2^54, and sums of
        // 64 such values stay within 2^60 in magnitude.
        x = static_cast<std::int64_t>(gen() >> 9U) - (std::int64_t{1} << 54);
    }
    options whole;
    // The checks on the parts below make sense only if the automatic plan gives the whole search
    // to quarters, so the test stops here otherwise.
    ASSERT_EQ(zeroset::make_plan(wide, 0, whole).method, engine::quarters);
    // The residue at which the next part has to start.
    std::uint64_t next = 0;
    for (std::uint64_t k = 1; k <= 4; ++k) {
        std::uint64_t last = 0;
        for (const int threads : {1, 4}) {
            options o;
            o.part = {k, 4};
            o.threads = threads;
            // The budget changes along with the number of threads, so the two plans of a part
            // differ in both and still have to start at the same residue.
            o.memory_budget = threads == 1 ? std::size_t{1} << 30 : 0;
            const zeroset::plan p = zeroset::make_plan(wide, 0, o);
            SCOPED_TRACE("part " + std::to_string(k) + " on " + std::to_string(threads) + " threads");
            ASSERT_EQ(p.method, engine::quarters);
            EXPECT_EQ(p.residues.first, next);
            EXPECT_TRUE(p.range.empty()) << "no range of masks";
            last = p.residues.last;
        }
        // The last residue belongs to its part, so the next part starts one after it.
        next = last + 1;
    }
    // The first part started at 0 and each later one right after its predecessor, so ending at
    // 2^residue_bits shows that the four parts cover all the residues without a gap or an overlap.
    EXPECT_EQ(next, std::uint64_t{1} << zeroset::make_plan(wide, 0, whole).residue_bits);

    options part;
    part.part = {2, 4};
    const zeroset::plan p = zeroset::make_plan(crowded_residues(), 1025, part);
    EXPECT_EQ(p.method, engine::mitm);
    // crowded_residues gives 48 values, so the part has to start where shard_range cuts the masks
    // of 48 values.
    EXPECT_EQ(p.range.first, zeroset::shard_range(48, part.part).first);
}

} // namespace
