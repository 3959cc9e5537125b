// The answers of a search by group (--group-by): each group searched apart,
// its answer proven within its rows, and the groups ranked by their first
// subsets in the order asked.
#pragma once

#include "output.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace zeroset::cli {

struct group_answer {
    std::string value; // the group's text in its column
    answer found;
    // The first subset's rows as positions among all the input's rows kept,
    // so that subsets of different groups compare in one order.
    std::vector<std::size_t> first_rows;
    // False for a group whose turn came after the run was stopped (a time
    // limit, a signal): `found` then holds nothing.
    bool searched = true;
};

struct grouped_answer {
    std::string column; // "column \"customer\""
    std::vector<group_answer> groups;
};

// The groups with an answer first, ranked by their first subsets in the
// answers' order; then those stopped before one was proven; then those
// proven to have none; then those not searched; in input order among equals.
void rank_groups(grouped_answer &g);

// 3 when a group stopped before its answer was proven or was not searched,
// else 0 when a group has an answer, else 1.
int exit_status(const grouped_answer &g) noexcept;

void print_text(std::ostream &out, const grouped_answer &g);
nlohmann::ordered_json to_json(const grouped_answer &g);

} // namespace zeroset::cli
