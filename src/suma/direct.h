// The direct-evaluation scan: every mask is summed from scratch, with no
// table and nothing carried from one mask to the next. Internal to the module.
#pragma once

#include "paralelo.h"

#include <cstdint>

// Internal linkage on purpose: every including file gets its own copy.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

// The first mask of [inicio, fin] whose elements sum to 0, or 0.
Set buscar_rango(const std::int32_t *a, std::int32_t n, Set inicio, Set fin)
{
    if (inicio == 0 || fin < inicio) {
        return 0;
    }
    Set k = inicio;
    for (;;) {
        ll suma = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            if ((k & (static_cast<Set>(1) << i)) != 0) {
                suma += a[i];
            }
        }
        if (suma == 0) {
            return k;
        }
        // Tested before the increment: a range ending at the all-ones mask
        // cannot wrap to 0.
        if (k == fin) {
            return 0;
        }
        ++k;
    }
}

struct BuscarArgs {
    const std::int32_t *a;
    std::int32_t n;
    Set inicio;
    Set fin;
    Set encontrado;
};

void *buscar_thread(void *ptr)
{
    auto *args = static_cast<BuscarArgs *>(ptr);
    args->encontrado = buscar_rango(args->a, args->n, args->inicio, args->fin);
    return nullptr;
}

} // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
