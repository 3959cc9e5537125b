// Narrowing the rows searched: --where COLUMN=VALUE, a date window
// (--date-column with --from and --to, or --within DAYS --of DATE), and
// --group-by, whose groups are searched apart. The rows left out are never
// searched, so every statement of an answer is of the rows kept.
#pragma once

#include "cli.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// Adds the options above to `find`'s.
void add_narrowing_options(CLI::App &app, find_request &request);

// The check of a count of days (--within): decimal digits only.
CLI::Validator days_validator();

// Whether the request narrows the rows, or groups them.
bool narrows(const find_request &request);

// Refuses what does not go together before anything is read: a window
// without its date column or the reverse, both windows, --within without
// --of; and any of them for plain text (`table` false), which has no columns.
void check_narrowing(const find_request &request, bool table);

// What narrowing a table did.
struct narrowed {
    std::vector<record> left_out; // in input order
    std::optional<kept_rows> kept;
    std::optional<settled_dates> dates; // the date column settled the order of dates with slashes
    std::optional<std::size_t> group_field;
};

// Keeps in `t` the records that every --where and the date window keep,
// before their amounts are read, so that a row left out is never an amount
// of the search; the others go to `left_out`. A date of the rows --where
// keeps that cannot be read is refused at its place ("name:line:column").
narrowed narrow_table(const find_request &request, table &t, std::string_view name);

// The rows of one group: its --group-by field's text, and the positions
// among the input's rows, in input order.
struct row_group {
    std::string value;
    std::vector<std::size_t> members;
};
// The groups of the input's rows by their --group-by field, in the order
// each first appears.
std::vector<row_group> groups_of(const input &values);

// The input narrowed to one group: its rows and values, and the kept fact
// (`before`: the one of the rows before grouping) saying so. `all` holds
// every row kept before grouping.
void select_group(input &values, const std::vector<row> &all, const std::optional<kept_rows> &before,
                  const row_group &group);

} // namespace zeroset::cli
