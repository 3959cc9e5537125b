/*
 * Answers clock_gettime from two scripted nanosecond counts while armed. Only fijar and fijar_ms
 * arm it; moving the counts does not, so one of them comes first and soltar last.
 */
#include "reloj_falso.h"

#include <cstdint>
#include <ctime>

namespace reloj {

namespace {
bool armado = false;
std::int64_t monotono_ns = 0;
std::int64_t pared_ns = 0;

constexpr std::int64_t NS_POR_S = 1000000000;
constexpr std::int64_t NS_POR_MS = 1000000;

// 3500000000 ns becomes 3 s and 500000000 ns. The count must not be negative, or tv_nsec would be
// negative too.
void escribir(std::int64_t ns, timespec *ts)
{
    ts->tv_sec = static_cast<time_t>(ns / NS_POR_S);
    ts->tv_nsec = static_cast<long>(ns % NS_POR_S);
}
} // namespace

void fijar(std::int64_t segundos, std::int64_t nanos)
{
    armado = true;
    monotono_ns = segundos * NS_POR_S + nanos;
    // Each arming puts the wall clock back to one fixed start, so earlier steps do not carry over.
    pared_ns = 1700000000 * NS_POR_S;
}

void fijar_ms(std::int64_t ms)
{
    fijar(ms / 1000, (ms % 1000) * NS_POR_MS);
}

void avanzar_ms(std::int64_t ms)
{
    monotono_ns += ms * NS_POR_MS;
    pared_ns += ms * NS_POR_MS;
}

void saltar_pared_ms(std::int64_t ms)
{
    pared_ns += ms * NS_POR_MS;
}

void soltar()
{
    armado = false;
}

} // namespace reloj

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" {
int __real_clock_gettime(clockid_t reloj_id, timespec *ts);

int __wrap_clock_gettime(clockid_t reloj_id, timespec *ts)
{
    if (!reloj::armado) {
        return __real_clock_gettime(reloj_id, ts);
    }
    // Every clock other than CLOCK_MONOTONIC reads the wall count.
    reloj::escribir(reloj_id == CLOCK_MONOTONIC ? reloj::monotono_ns : reloj::pared_ns, ts);
    return 0;
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
