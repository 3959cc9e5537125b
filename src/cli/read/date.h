// Dates as ledgers export them: ISO (2026-12-31, and a workbook's date cell,
// which the reader gives so, with or without a time of day), day first with
// dots (31.12.2026), and with slashes, day or month first (31/12/2026,
// 12/31/2026), which the column settles as it settles an amount's decimal
// mark. A date is a day: a time of day after it is read and left aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// Which comes first in a date written with slashes.
enum class day_order { day_first, month_first };

// Why a text is no date: `index` is that of the text among those read
// together (0 for one read alone).
class date_error : public std::invalid_argument {
  public:
    date_error(std::size_t index, const std::string &what) : std::invalid_argument(what), index_(index) {}
    [[nodiscard]] std::size_t index() const noexcept { return index_; }

  private:
    std::size_t index_;
};

// How a column's dates are read, once settled.
struct date_style {
    std::optional<day_order> order; // nullopt: no date of the column has slashes
    bool order_detected = false;    // a date of the column settled it
};

// A day, counted from 1970-01-01.
using day_number = std::int64_t;

// Settles the order of a column's dates with slashes (a day above 12 in
// either place says which; both said, or nothing settling a column that has
// them, is refused unless `given` says it) and reads every date with it
// into `days`. `where(index)` names a date for a message that involves two.
date_style read_dates(const std::vector<std::string_view> &texts, std::optional<day_order> given,
                      const std::function<std::string(std::size_t)> &where, std::vector<day_number> &days);

// One date read with a known order (nullopt: a date with slashes is
// refused unless its day is above 12, which says the order).
day_number read_date(std::string_view text, std::optional<day_order> order);

// yyyy-mm-dd.
std::string format_date(day_number day);

} // namespace zeroset::cli
