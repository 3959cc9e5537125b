/*
 * Draws a search's progress on one terminal line that is rewritten in place and later erased. Each
 * update measures the time since construction, stays silent during the initial delay, and derives
 * speed and time left from the fraction done.
 */
#include "progress.h"

#include "output.h"

#include <iomanip>
#include <sstream>

namespace zeroset::cli {

progress_line::progress_line(std::ostream &err, double masks)
    : err_(err), masks_(masks), start_(std::chrono::steady_clock::now())
{
}

namespace {

// Ends in a space or a prefix, so the caller can append its unit: 2500000 gives "2.5 M", 40 gives
// "40 ".
std::string rate(double per_second)
{
    std::ostringstream out;
    out << std::setprecision(3);
    if (per_second >= 1e15) {
        out << per_second / 1e15 << " P";
    } else if (per_second >= 1e12) {
        out << per_second / 1e12 << " T";
    } else if (per_second >= 1e9) {
        out << per_second / 1e9 << " G";
    } else if (per_second >= 1e6) {
        out << per_second / 1e6 << " M";
    } else if (per_second >= 1e3) {
        out << per_second / 1e3 << " k";
    } else {
        out << per_second << " ";
    }
    return out.str();
}

} // namespace

void progress_line::update(double fraction)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    if (elapsed < delay) {
        return;
    }
    std::ostringstream line;
    line << "\r" << std::fixed << std::setprecision(1) << std::setw(5) << fraction * 100 << "% searched";
    if (masks_ > 0 && elapsed.count() > 0) {
        line << ", " << rate(fraction * masks_ / elapsed.count()) << "masks/s";
    }
    // Assumes a steady pace: a quarter done after 10 seconds gives 10 * 0.75 / 0.25 = 30 seconds
    // left. A fraction of 0 would divide by zero.
    if (fraction > 0) {
        line << ", about " << format_seconds(elapsed.count() * (1 - fraction) / fraction) << " left";
    }
    // Erase what a longer previous line left behind.
    line << "\x1b[K";
    err_ << line.str() << std::flush;
    drawn_ = true;
}

void progress_line::clear()
{
    if (drawn_) {
        err_ << "\r\x1b[K" << std::flush;
        drawn_ = false;
    }
}

} // namespace zeroset::cli
