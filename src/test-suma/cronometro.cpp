#include "cronometro.h"

#include <cstdint>
#include <ctime>

namespace {

std::int32_t time0 = 0;

// The low 32 bits of a whole-millisecond count of the monotonic clock, which
// no clock adjustment can move backwards or forwards. A reading means nothing
// by itself; only the difference of two is used.
std::int32_t getTime0()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t ms =
        static_cast<std::int64_t>(ts.tv_sec) * 1000 + static_cast<std::int64_t>(ts.tv_nsec) / 1000000;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

} // namespace

void resetTime()
{
    time0 = getTime0();
}

std::int32_t getTime()
{
    // Readings wrap every 2^32 ms; the difference must wrap with them rather
    // than overflow when the two lie at opposite ends of the signed range.
    const std::uint32_t diferencia = static_cast<std::uint32_t>(getTime0()) - static_cast<std::uint32_t>(time0);
    return static_cast<std::int32_t>(diferencia);
}
