// A scripted monotonic clock for the driver's tests, put in front of the C
// library's clock_gettime at link time (--wrap). Unarmed, every call goes to
// the real clock; armed, the monotonic clock reads the scripted value and the
// wall clock a value that a test can step, which the stopwatch must ignore.
#pragma once

#include <cstdint>

namespace reloj {

// Arms the fake and sets the monotonic reading to segundos + nanos.
void fijar(std::int64_t segundos, std::int64_t nanos);

// Arms the fake and sets the monotonic reading to a count of milliseconds.
void fijar_ms(std::int64_t ms);

// Moves the monotonic reading on by ms milliseconds.
void avanzar_ms(std::int64_t ms);

// Moves the wall clock's reading by ms milliseconds, either way.
void saltar_pared_ms(std::int64_t ms);

// Hands every reading back to the real clock.
void soltar();

} // namespace reloj
