// What an answer says of the rows it was narrowed to (--where, a date
// window, a group) and of how their dates were read, in its text and its
// JSON; and what a cheap search by size says of the rows the answer needs.
#pragma once

#include "output.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zeroset::cli {

// The lines after the reading's first: which rows were searched, of how
// many, and how dates with slashes were read; "" when nothing was narrowed.
std::string narrowing_lines(const answer &a);
// "3 rows would do: --fewest ..." when a cheap search by size found fewer
// rows than the answer's; "" otherwise.
std::string fewer_rows_line(const answer &a);

void put_narrowing(nlohmann::ordered_json &j, const answer &a);
// The inverse, for a record of version 6 on; `name` for messages.
void narrowing_from_json(const nlohmann::ordered_json &j, std::string_view name, answer &a);

} // namespace zeroset::cli
