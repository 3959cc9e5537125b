// The progress line on standard error: percent of the space covered, rate and
// time left, rewritten in place. Only for terminals; the caller decides.
#pragma once

#include <chrono>
#include <ostream>

namespace zeroset::cli {

class progress_line {
  public:
    // `masks`: the size of the space searched, or 0 when it has no masks.
    progress_line(std::ostream &err, double masks);

    // From the library's callback: never concurrently, at most ~10 times a second.
    void update(double fraction);
    // Erases the line, if it was ever drawn.
    void clear();

    // Searches shorter than this never draw the line.
    static constexpr std::chrono::milliseconds delay{500};

  private:
    std::ostream &err_;
    double masks_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

} // namespace zeroset::cli
