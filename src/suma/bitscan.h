// The incremental scan with the trailing ones counted by the processor's
// count-trailing-zeros instruction on the complement of the mask. Internal
// to the module.
#pragma once

#include "paralelo.h"

#include <cstdint>

// Internal linkage on purpose: every including file gets its own copy.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

// The sum of the elements that k selects; bits at n and above are ignored.
ll suma_inicial(const std::int32_t *a, std::int32_t n, Set k)
{
    ll suma = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if ((k & (static_cast<Set>(1) << i)) != 0) {
            suma += a[i];
        }
    }
    return suma;
}

// The first mask of [inicio, fin] whose elements sum to 0, or 0. Requires
// fin <= total_combinaciones(n).
Set buscar_rango(const std::int32_t *a, const ll *prefix, std::int32_t n, Set inicio, Set fin)
{
    if (inicio == 0 || fin < inicio) {
        return 0;
    }
    Set k = inicio;
    ll suma = suma_inicial(a, n, k);
    for (;;) {
        if (suma == 0) {
            return k;
        }
        // Returning at fin before counting keeps ~k nonzero below: the
        // all-ones mask, whose complement has no set bit, is never counted.
        if (k == fin) {
            return 0;
        }
        const std::int32_t cambios = __builtin_ctzll(~k);
        suma -= prefix[cambios];
        suma += a[cambios];
        ++k;
    }
}

struct BuscarArgs {
    const std::int32_t *a;
    const ll *prefix;
    std::int32_t n;
    Set inicio;
    Set fin;
    Set encontrado;
};

void *buscar_thread(void *ptr)
{
    auto *args = static_cast<BuscarArgs *>(ptr);
    args->encontrado = buscar_rango(args->a, args->prefix, args->n, args->inicio, args->fin);
    return nullptr;
}

} // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
