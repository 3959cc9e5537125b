// Test doubles of both searches, linked with the real verification driver
// (main, stopwatch, printer) and the scripted clock, so that every verdict of
// the run, failures included, can be reached and its output compared exactly.
//
// The doubles know the answers of the three fixed cases by their sizes and
// take as long as the scenario says on the scripted clock:
//   ZEROSET_FALLA   the search that answers wrong: caso1, caso2-sec1,
//                   caso2-sec2, caso2-par, caso3, caso3-mascara (none if unset)
//   ZEROSET_MS_SEC  milliseconds of each sequential search (1 if unset)
//   ZEROSET_MS_PAR  milliseconds of each parallel search (1 if unset)
#include "referencia.h"
#include "reloj_falso.h"
#include "suma.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

bool falla(const char *cual)
{
    const char *escenario = std::getenv("ZEROSET_FALLA");
    return escenario != nullptr && std::strcmp(escenario, cual) == 0;
}

std::int64_t milisegundos(const char *variable)
{
    const char *valor = std::getenv(variable);
    return valor == nullptr ? 1 : std::strtoll(valor, nullptr, 10);
}

// The clock starts so that case 1 ends on the largest 32-bit reading and the
// first timed interval of case 2 crosses the point where readings wrap.
void transcurrir(std::int64_t ms)
{
    static bool iniciado = false;
    if (!iniciado) {
        const std::int64_t caso1 = milisegundos("ZEROSET_MS_SEC") + milisegundos("ZEROSET_MS_PAR");
        reloj::fijar_ms(std::int64_t{std::numeric_limits<std::int32_t>::max()} - caso1);
        iniciado = true;
    }
    reloj::avanzar_ms(ms);
}

// Right answers of the fixed cases, by size; any other size is not a case.
Set respuesta(std::int32_t n)
{
    switch (n) {
    case 5:
        return 14;
    case 26:
        return 0;
    case 29:
        return 7;
    default:
        std::abort();
    }
}

} // namespace

Set buscarSeq(const std::int32_t * /*a*/, std::int32_t n)
{
    static std::int32_t llamadas_26 = 0;
    transcurrir(milisegundos("ZEROSET_MS_SEC"));
    if (n == 26) {
        ++llamadas_26;
        if ((llamadas_26 == 1 && falla("caso2-sec1")) || (llamadas_26 == 2 && falla("caso2-sec2"))) {
            return 1;
        }
    }
    return respuesta(n);
}

Set buscar(const std::int32_t * /*a*/, std::int32_t n)
{
    transcurrir(milisegundos("ZEROSET_MS_PAR"));
    if (n == 5 && falla("caso1")) {
        return 0;
    }
    if (n == 26 && falla("caso2-par")) {
        return 1;
    }
    if (n == 29 && falla("caso3")) {
        return 0;
    }
    if (n == 29 && falla("caso3-mascara")) {
        return 24;
    }
    return respuesta(n);
}
