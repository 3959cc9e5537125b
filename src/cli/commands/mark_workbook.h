// The marked copy of a workbook: its sheet written again as an .xlsx
// workbook, each cell as the kind it was (numbers in their number format,
// dates, text, truth values), with one more column flagging the rows.
#pragma once

#include "cli.h"

#include <map>
#include <string>

namespace zeroset::cli {

// The bytes of the .xlsx workbook: the sheet that `values` was read from,
// with column `name` after its widest row, holding `flags` by line (the
// header's line gets the name). Throws input_error "--mark: why" when the
// workbook cannot be made.
std::string marked_workbook(const input &values, const std::map<std::size_t, std::string> &flags,
                            const std::string &name);

} // namespace zeroset::cli
