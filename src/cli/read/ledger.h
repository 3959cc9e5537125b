// What a ledger's rows mean beyond the form of their amounts: rows with no
// amount, a total line, currencies, and signs kept outside the amount (a
// debit and a credit column, S/H or DR/CR markers). Every row left out is
// said by its line (reading), never dropped silently; where the rows could
// mean two things, the column is refused with a line of each.
#pragma once

#include "input.h"
#include "reading.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// What the options say of the rows.
struct ledger_options {
    std::optional<std::string> currency; // keep the rows of this currency only
    bool keep_totals = false;            // read a total line as a row like the others
    bool strict = false;                 // refuse a row with no amount rather than leave it out
};

// A column beside the value column that says more of each row's amount:
// its sign, or its currency.
struct side_column {
    std::size_t field = 0;           // 0-based
    std::string description;         // "column \"Haben\"", for messages
    std::string name;                // as the answer names it
    std::vector<field_place> places; // where it stands in each row, in the rows' order
    std::vector<bool> stored;        // a spreadsheet's: whether each row's cell is a number
};

// How the rows stand in their input.
struct ledger_layout {
    bool table = false;                      // a table of several columns: a total line can be told by its other fields
    std::size_t value_field = 0;             // the value column's field in each row's fields
    std::string value_name;                  // as the answer names it
    sign_source signs = sign_source::amount; // amount: each amount's own, or markers after the amounts
    std::optional<side_column> sign;         // marker_column: the markers; debit_credit: the credit column
    std::optional<side_column> currency;     // each row's currency, when a column of its own says it
};

// The column `field` of `t` beside the value column: its name, and its
// place and kind in each record, taken before table_rows takes the records'
// fields (a row shorter than that has its last field's place).
side_column column_beside(const table &t, std::size_t field);

// Reads the rows' amounts with read_values' rules and the meaning above:
// leaves out the rows with no amount, of another currency than --currency,
// and the totals, and reads the signs from where the layout says. `rows`
// keeps the rows read, in order; those left out go to `left_out`, kept in
// line order with any already there. What the amounts said is added to
// `read`, which keeps what was decided before them (the encoding, the
// header, the narrowing). Throws input_error at a row's place, target_error
// for the target.
void read_ledger(std::vector<row> &rows, std::vector<row> &left_out, const value_column &column,
                 const ledger_layout &layout, std::string_view target, const amount_options &given,
                 const ledger_options &options, std::int64_t &target_units, reading &read);

// Amounts given as texts with nothing beside them, read by the ledger's
// rules as read_ledger reads a column of one field: a debit or credit
// marker after an amount, one currency to them all (the target's, when it
// has one, theirs) or the values of `currency` kept, and the amounts and the
// target read as one column by read_column, so that the target settles the
// mark as they do and a number's text is read as a number. `left_out` gets
// the indices of the values in another currency, ascending; `units` the
// values kept, in order, and then the target. `where(i)` names value i in
// messages, values.size() the target; a fault is a column_error at its
// value's index.
amount_style read_amount_texts(const std::vector<column_value> &values, const column_value &target,
                               const amount_options &given, const std::optional<std::string> &currency,
                               const std::function<std::string(std::size_t)> &where, std::vector<std::int64_t> &units,
                               std::vector<std::size_t> &left_out, const option_names &names = {});

// The currency that `given` names as the reader names an amount's
// ("EUR" for "EUR", "eur" and "€"), or empty when it names none.
std::string currency_named(std::string_view given);

// What the answer's first line says of `read` beyond the decimal mark and
// the decimals: sentences, each ending in ".", or empty.
std::string ledger_said(const reading &read);

} // namespace zeroset::cli
