// What every scan revision of the search shares: the mask space, the count
// check, the partition into NTHREADS ranges, the thread start with its
// fallback, and the choice of the smallest answer. Internal to the module:
// everything here has internal linkage, so each revision (and each of its
// tests) gets its own copy and nothing leaks out beside buscar.
#pragma once

#include "suma.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

// Internal linkage on purpose: every including file gets its own copy.
// NOLINTBEGIN(cert-dcl59-cpp,misc-definitions-in-headers)
namespace {

using ll = std::int64_t;

constexpr std::int32_t NTHREADS = 8;

// A mask has 64 bits, so the prefix table has 65 entries.
constexpr std::int32_t NMAX = 64;

// The last mask of an n-element array, n >= 0 as buscar has checked. n = 64
// must not shift by 64 bits.
Set total_combinaciones(std::int32_t n)
{
    if (n > 63) {
        return ~static_cast<Set>(0);
    }
    return (static_cast<Set>(1) << n) - 1;
}

// A count outside 0..NMAX has no mask space and would overrun the prefix
// table; stop before anything is read.
void exigir_cantidad_valida(std::int32_t n)
{
    if (n < 0 || n > NMAX) {
        std::fprintf(stderr, "buscar: la cantidad de elementos %d esta fuera de 0..64\n", static_cast<int>(n));
        std::abort();
    }
}

// Splits masks 1..comb into NTHREADS contiguous ranges, larger ones first,
// and scans each on a worker of its own. Args is the revision's worker record
// (fields inicio, fin, encontrado among others) and rutina its worker, which
// scans [inicio, fin] and stores the first hit in encontrado. plantilla holds
// the fields that every worker shares.
//
// Workers point into tids and args, so every started worker is joined before
// this returns. If a start fails, the started ones are joined and their
// answers dropped, and the worker routine scans the whole space on this thread.
template <typename Args, void *(*rutina)(void *)> Set buscar_en_paralelo(const Args &plantilla, Set comb)
{
    pthread_t tids[NTHREADS];
    Args args[NTHREADS];
    const Set base = comb / NTHREADS;
    const Set extra = comb % NTHREADS;
    Set siguiente = 1;
    std::int32_t creados = 0;

    for (std::int32_t t = 0; t < NTHREADS; ++t) {
        const Set largo = static_cast<Set>(t) < extra ? base + 1 : base;
        args[t] = plantilla;
        args[t].inicio = siguiente;
        args[t].fin = siguiente + largo - 1; // one below inicio when empty
        args[t].encontrado = 0;
        if (largo != 0) {
            siguiente = args[t].fin + 1;
        }
        if (pthread_create(&tids[t], nullptr, rutina, &args[t]) != 0) {
            for (std::int32_t j = 0; j < creados; ++j) {
                pthread_join(tids[j], nullptr);
            }
            Args todo = plantilla;
            todo.inicio = 1;
            todo.fin = comb;
            todo.encontrado = 0;
            rutina(&todo);
            return todo.encontrado;
        }
        ++creados;
    }

    // Ranges are ordered and disjoint, so the smallest nonzero worker answer
    // is the smallest zero-sum mask of the whole space.
    Set mejor = 0;
    for (std::int32_t t = 0; t < NTHREADS; ++t) {
        pthread_join(tids[t], nullptr);
        const Set encontrado = args[t].encontrado;
        if (encontrado != 0 && (mejor == 0 || encontrado < mejor)) {
            mejor = encontrado;
        }
    }
    return mejor;
}

// The search of the two incremental revisions: one prefix table per call,
// complete before the first worker starts, shared read-only by all of them.
template <typename Args, void *(*rutina)(void *)> Set buscar_con_prefijos(const std::int32_t *a, std::int32_t n)
{
    exigir_cantidad_valida(n);
    ll prefix[NMAX + 1];
    prefix[0] = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + a[i];
    }
    const Args plantilla{a, prefix, n, 0, 0, 0};
    return buscar_en_paralelo<Args, rutina>(plantilla, total_combinaciones(n));
}

} // namespace
// NOLINTEND(cert-dcl59-cpp,misc-definitions-in-headers)
