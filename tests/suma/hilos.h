// A link-time wrapper of thread creation and join for the search tests: it
// can refuse the start of one chosen worker, and it records the handles that
// were started and joined so a test can see that every started thread was
// joined. Only the test's own thread starts workers, so plain state will do.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace hilos {

constexpr std::int32_t MAX_REGISTRO = 64;

struct Registro {
    std::int32_t fallar_en = -1; // index of the start to refuse; -1 for none
    std::int32_t intentos = 0;
    std::int32_t creados = 0;
    std::int32_t unidos = 0;
    pthread_t creado[MAX_REGISTRO]{};
    pthread_t unido[MAX_REGISTRO]{};
};

// Clears the record and arms the refusal of start number fallar_en.
void preparar(std::int32_t fallar_en);

const Registro &registro();

} // namespace hilos
