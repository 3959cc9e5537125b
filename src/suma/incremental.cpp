/*
 * Hands the whole search to buscar_con_prefijos, with thread_buscar as the worker.
 */
#include "incremental.h"

#include "suma.h"

#include <cstdint>

Set buscar(const std::int32_t *a, std::int32_t n)
{
    return buscar_con_prefijos<ArgsBuscar, thread_buscar>(a, n);
}
