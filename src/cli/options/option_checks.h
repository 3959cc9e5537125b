// What the `find` options' checks share between the command line (CLI11's
// validators) and set_option; for no caller outside this folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The checks of option values say what the option takes in the command's own
// words, on the command line and in the server's JSON alike. They also stand
// in for CLI11's reading of numbers, which takes 010 for octal and -1 for
// 2^64 - 1 in an unsigned option: a whole number is decimal digits only,
// handed on as its canonical digits. Each returns why the text is refused,
// or nothing.
struct whole_rule {
    std::uint64_t most;
    std::string expected;
};

whole_rule decimals_rule();
whole_rule threads_rule();
whole_rule limit_rule();
whole_rule header_row_rule();
whole_rule max_rows_rule();

// Refuses an option of a table's columns, named by its field ("where"), for
// plain text, in the one wording of every such option: "--where needs a
// ledger (--csv, a file name ending in .csv or .tsv, or a workbook)", with
// `why` after it.
[[noreturn]] void refuse_without_ledger(std::string_view field, std::string_view why = {});

std::string refuse_whole(std::string &text, const whole_rule &rule);
std::string refuse_seconds(const std::string &text);
std::string refuse_engine(const std::string &text);

} // namespace zeroset::cli
