// find --group-by: each group of rows searched apart, one after another,
// each on every thread, under one time limit for them all.
#include "groups.h"

#include "files.h"
#include "grouped.h"
#include "narrow.h"
#include "stop.h"

#include <chrono>

namespace zeroset::cli {

// Returns at once without --group-by; otherwise it throws for the first clashing option it meets.
// run_find calls this before it reads the input, so a bad combination is refused before any other
// work.
void check_grouping(const find_request &request)
{
    if (request.group_by.empty()) {
        return;
    }
    const auto refuse = [](const char *option, const char *field) {
        throw usage_error(std::string(option) +
                              " does not go with --group-by: each group is a search of its own; narrow to one group "
                              "with --where COLUMN=VALUE",
                          field);
    };
    if (!request.shard.empty()) {
        refuse("--shard", "shard");
    }
    if (!request.resume_from.empty()) {
        refuse("--resume-from", "resume_from");
    }
    if (!request.checkpoint.empty()) {
        refuse("--checkpoint", "checkpoint");
    }
    if (request.plan) {
        refuse("--plan", "plan");
    }
}

// Uses `values` as the work area for one group at a time: the rows are moved out, select_group
// fills it for the turn, and the whole is put back after the loop. A throw from planning or
// searching leaves the current group's rows in place, and run_find words its message from those.
int find_groups(const find_request &request, input &values, const environment &env)
{
    grouped_answer g;
    g.column = values.group_column;
    // Must run before the next line moves the rows away. The members of a group are positions in
    // `all`.
    const std::vector<row_group> groups = groups_of(values);
    const std::vector<row> all = std::move(values.rows);
    const std::optional<kept_rows> before = values.read.kept;
    std::vector<std::string> flags(all.size());
    std::string unwritten;
    {
        // One deadline for every group: a group that it stops says what it
        // proved, and the groups after it are stopped before they start.
        const stop_watcher stop(request.time_limit);
        const auto start = std::chrono::steady_clock::now();
        bool stopped = false;
        for (const row_group &group : groups) {
            // The library's own timer gets what is left of the limit, so that
            // the groups' searches never add up to more than it.
            find_request turn = request;
            if (request.time_limit) {
                const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // With a limit of 10 s and 7.5 s spent, this group gets 2.5 s. At 0 or less it is
                // recorded as stopped without being searched.
                turn.time_limit = *request.time_limit - spent;
                stopped = stopped || *turn.time_limit <= 0;
            }
            if (stopped || stop.token().stop_requested()) {
                group_answer unsearched{group.value, {}, {}, false};
                unsearched.found.outcome = zeroset::status::stopped;
                g.groups.push_back(std::move(unsearched));
                continue;
            }
            select_group(values, all, before, group);
            const zeroset::options opts = make_options(turn);
            const zeroset::plan planned = zeroset::make_plan(values.values, values.target, opts);
            search_control control{stop.token(), {}, {}};
            group_answer a{group.value, find_answer(turn, values, values.target, planned, control), {}};
            // Plain assignment loses nothing, because this line is reached only while `stopped` is
            // false. Once it is true, the remaining groups take the branch above.
            stopped = a.found.outcome == zeroset::status::stopped;
            for (std::size_t k = 0; k < a.found.subsets.size(); ++k) {
                for (const std::size_t index : a.found.subsets[k].indices) {
                    // Subset indices count within the group, and `members` turns them into
                    // positions in `all`. A row in the group's first and third subsets gets "1 3";
                    // the numbering starts again at 1 in the next group.
                    std::string &flag = flags.at(group.members.at(index));
                    flag += (flag.empty() ? "" : " ") + std::to_string(k + 1);
                }
            }
            if (!a.found.subsets.empty()) {
                for (const std::size_t index : a.found.subsets.front().indices) {
                    a.first_rows.push_back(group.members.at(index));
                }
            }
            g.groups.push_back(std::move(a));
        }
    }
    // marked_copy pairs the rows with `flags`, which is as long as `all`, so the full rows and
    // their values must be back in the same order first.
    values.rows = all;
    values.values.clear();
    for (const auto &r : values.rows) {
        values.values.push_back(r.value);
    }
    rank_groups(g);
    if (!request.mark.empty()) {
        try {
            write_file_atomically(request.mark, marked_copy(values, flags), "marked copy");
        } catch (const input_error &e) {
            // Kept rather than thrown, so that the ranked answer is still printed; the status is
            // then 2, whatever the groups found.
            unwritten = e.what();
        }
    }
    if (request.json) {
        env.out << json_text(to_json(g));
    } else if (!request.quiet) {
        print_text(env.out, g);
    }
    if (!unwritten.empty()) {
        env.out.flush();
        env.err << unwritten << "\n";
        return 2;
    }
    return exit_status(g);
}

} // namespace zeroset::cli
