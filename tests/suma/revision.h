// The scan revision under test, chosen by the build (one test binary per
// revision), and one way to call its range scan whatever its arguments.
#pragma once

#if defined(ZEROSET_SCAN_INCREMENTAL)
#include "incremental.h"
#elif defined(ZEROSET_SCAN_BITSCAN)
#include "bitscan.h"
#elif defined(ZEROSET_SCAN_DIRECT)
#include "direct.h"
#else
#error "no scan revision selected"
#endif

#include <cstdint>

namespace prueba {

using ll = std::int64_t;

// The direct scan has no prefix table and ignores it.
inline Set escanear(const std::int32_t *a, const ll *prefix, std::int32_t n, Set inicio, Set fin)
{
#if defined(ZEROSET_SCAN_DIRECT)
    static_cast<void>(prefix);
    return buscar_rango(a, n, inicio, fin);
#else
    return buscar_rango(a, prefix, n, inicio, fin);
#endif
}

} // namespace prueba
