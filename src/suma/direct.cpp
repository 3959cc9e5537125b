/*
 * Checks the count, then scans masks 1..2^n - 1 in parallel, without a prefix table.
 */
#include "direct.h"

#include "suma.h"

#include <cstdint>

Set buscar(const std::int32_t *a, std::int32_t n)
{
    exigir_cantidad_valida(n);
    const BuscarArgs plantilla{a, n, 0, 0, 0};
    return buscar_en_paralelo<BuscarArgs, buscar_thread>(plantilla, total_combinaciones(n));
}
