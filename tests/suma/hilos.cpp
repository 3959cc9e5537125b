/*
 * Keeps one record for the whole process: the two wrappers fill it in and a test reads it back
 * through registro(). Only preparar() resets the counters, so it must run before each search whose
 * threads are to be checked.
 */
#include "hilos.h"

#include <cerrno>
#include <cstdint>
#include <pthread.h>

namespace hilos {

namespace {
Registro estado;
} // namespace

void preparar(std::int32_t fallar_en)
{
    estado = Registro{};
    estado.fallar_en = fallar_en;
}

const Registro &registro()
{
    return estado;
}

} // namespace hilos

// The linker sends every pthread_create and pthread_join of the test binary
// here (--wrap); __real_* are the library's own.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" {
int __real_pthread_create(pthread_t *hilo, const pthread_attr_t *attr, void *(*rutina)(void *), void *arg);
int __real_pthread_join(pthread_t hilo, void **valor);

int __wrap_pthread_create(pthread_t *hilo, const pthread_attr_t *attr, void *(*rutina)(void *), void *arg)
{
    using hilos::estado;
    // Starts are numbered from 0 and a refused one counts too: preparar(2) refuses the third start
    // alone, leaving *hilo unwritten and unrecorded.
    const std::int32_t intento = estado.intentos++;
    if (intento == estado.fallar_en) {
        return EAGAIN;
    }
    const int resultado = __real_pthread_create(hilo, attr, rutina, arg);
    if (resultado == 0 && estado.creados < hilos::MAX_REGISTRO) {
        estado.creado[estado.creados++] = *hilo;
    }
    return resultado;
}

int __wrap_pthread_join(pthread_t hilo, void **valor)
{
    using hilos::estado;
    // Recorded before the join and whatever its result; once the array is full, joins still happen
    // but go unrecorded.
    if (estado.unidos < hilos::MAX_REGISTRO) {
        estado.unido[estado.unidos++] = hilo;
    }
    return __real_pthread_join(hilo, valor);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
