// The incremental scan: one full sum per range, then a constant-size update
// per mask driven by the count of trailing one bits. Internal to the module.
#pragma once

#include "paralelo.h"

#include <cstdint>

// Internal linkage on purpose: every including file gets its own copy.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

// The sum of the elements that k selects; bits at n and above are ignored.
ll suma_subconjunto(const std::int32_t *a, std::int32_t n, Set k)
{
    ll suma = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (((k >> i) & 1U) != 0) {
            suma += a[i];
        }
    }
    return suma;
}

// The position of the lowest 0 bit of k: the bit that incrementing k sets,
// while every bit below it is cleared.
std::int32_t contar_unos_finales(Set k)
{
    std::int32_t cant = 0;
    while ((k & 1U) != 0) {
        ++cant;
        k >>= 1U;
    }
    return cant;
}

// The first mask of [inicio, fin] whose elements sum to 0, or 0. Requires
// fin <= total_combinaciones(n), so that every counted mask has fewer than n
// trailing ones and prefix[cambios], a[cambios] stay inside the tables.
Set buscar_rango(const std::int32_t *a, const ll *prefix, std::int32_t n, Set inicio, Set fin)
{
    if (inicio == 0 || fin < inicio) {
        return 0;
    }
    Set k = inicio;
    ll suma = suma_subconjunto(a, n, k);
    for (;;) {
        if (suma == 0) {
            return k;
        }
        // Tested before the step, so fin is never counted or passed: a range
        // ending at the all-ones mask cannot wrap to 0.
        if (k == fin) {
            return 0;
        }
        // k + 1 drops elements 0..cambios-1 and gains element cambios.
        const std::int32_t cambios = contar_unos_finales(k);
        suma -= prefix[cambios];
        suma += a[cambios];
        ++k;
    }
}

struct ArgsBuscar {
    const std::int32_t *a;
    const ll *prefix;
    std::int32_t n;
    Set inicio;
    Set fin;
    Set encontrado;
};

void *thread_buscar(void *ptr)
{
    auto *args = static_cast<ArgsBuscar *>(ptr);
    args->encontrado = buscar_rango(args->a, args->prefix, args->n, args->inicio, args->fin);
    return nullptr;
}

} // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
