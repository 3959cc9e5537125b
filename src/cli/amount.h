// Exact amounts: decimal text scaled to whole units, never through floating
// point ("-12.30" with 2 decimals is -1230).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zeroset::cli {

// The most decimals an amount may have: 10^18 still fits a signed 64-bit
// integer, so every scale factor does.
inline constexpr int max_decimals = 18;

// Why a text is not an amount, and the byte offset in it where that shows.
class amount_error : public std::invalid_argument {
  public:
    amount_error(std::size_t offset, const std::string &what) : std::invalid_argument(what), offset_(offset) {}
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }

  private:
    std::size_t offset_;
};

// [+|-]digits[.digits], at most `decimals` digits after the point, scaled by
// 10^decimals. Anything else (an exponent, a thousands separator, an empty
// text, surrounding blanks, a value beyond 64 bits) throws amount_error.
std::int64_t parse_amount(std::string_view text, int decimals);

// The inverse of parse_amount: exactly `decimals` digits after the point.
std::string format_amount(std::int64_t units, int decimals);

} // namespace zeroset::cli
