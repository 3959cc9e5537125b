// The driver's millisecond stopwatch: resetTime starts it, getTime reads the
// milliseconds since then. One per process, used only by the initial thread.
#pragma once

#include <cstdint>

void resetTime();

// Milliseconds since the last resetTime (since a zero origin before the first
// one), exact for intervals shorter than 2^31 ms.
std::int32_t getTime();
