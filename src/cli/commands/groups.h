// find --group-by: the groups searched apart and their answers ranked.
#pragma once

#include "commands.h"

namespace zeroset::cli {

// Refuses what a search of several groups cannot do: a shard, a resume
// point or a checkpoint (each of one search), a plan.
void check_grouping(const find_request &request);

// Searches each group of `values` (read with --group-by) apart, prints the
// ranked answers and writes --mark; returns the exit status. Throws what
// find_answer throws.
int find_groups(const find_request &request, input &values, const environment &env);

} // namespace zeroset::cli
