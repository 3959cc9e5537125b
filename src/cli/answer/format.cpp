/*
 * Turns raw values into short display text: input flattened to one line, and byte counts,
 * durations and masks as readable figures. The functions share no state, and each number is built
 * in its own local stream, so precision, fill or base settings never carry over into another call.
 */
#include "forms.h"
#include "output.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <sstream>
#include <string>

namespace zeroset::cli {

std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    // Runs after the newlines have become spaces, so trailing line ends go too: "a\n\n" comes out
    // as "a", and text of only spaces and newlines as empty.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    // What the user wrote reaches the terminal as characters, never as control.
    return printable(text);
}

std::string format_bytes(double bytes)
{
    constexpr std::array<const char *, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // The second test stops at PiB and keeps the index within the table; 1536 is divided once and
    // prints as "1.5 KiB".
    while (bytes >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        ++unit;
    }
    std::ostringstream out;
    if (unit == 0) {
        out << static_cast<std::uint64_t>(bytes) << " B";
    } else {
        out << std::fixed << std::setprecision(1) << bytes << " " << units.at(unit);
    }
    return out.str();
}

std::string format_seconds(double seconds)
{
    std::ostringstream out;
    if (seconds < 10) {
        out << std::fixed << std::setprecision(3) << seconds << " s";
    } else if (seconds < 100) {
        out << std::fixed << std::setprecision(1) << seconds << " s";
    } else if (seconds < 3600) {
        // Rounded before it is split, so the seconds part stays below 60: 119.7 becomes 120 and
        // prints "2 min 00 s", not "1 min 60 s".
        const auto whole = static_cast<long long>(std::llround(seconds));
        out << whole / 60 << " min " << std::setw(2) << std::setfill('0') << whole % 60 << " s";
    } else if (seconds < 1e9) {
        const auto minutes = static_cast<long long>(std::llround(seconds / 60));
        out << minutes / 60 << " h " << std::setw(2) << std::setfill('0') << minutes % 60 << " min";
    } else {
        // Without std::fixed the precision counts significant digits, so 1e9 seconds, about 31.7
        // years, prints as "32 years".
        out << std::setprecision(2) << seconds / (365.25 * 86400) << " years";
    }
    return out.str();
}

std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

} // namespace zeroset::cli
