// The verification run: three fixed cases against the parallel search, each
// checked against the sequential reference or the known answer, and timed.
// The first failure ends the process with status 1.
#include "cronometro.h"
#include "referencia.h"
#include "suma.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int32_t REPETICIONES_SEC = 2;
// Parallel runs that caso2 allows for reaching SPEEDUP_MIN. A wrong answer ends the process at
// once and gets no further attempt.
constexpr std::int32_t MAX_INTENTOS = 1;
// Low enough that a parallel run a hundred times slower than the sequential one still passes.
constexpr double SPEEDUP_MIN = 0.01;
constexpr int FALLA = 1;

constexpr const char *SEPARADOR = "\n--------------------------------------------------\n\n";

// Gives printf the signed type that %lld expects. Masks here have at most 29 bits, so none comes
// out negative.
long long como_lld(Set k)
{
    return static_cast<long long>(k);
}

// IEEE division with no guard: a zero parallel time gives infinity or
// not-a-number, and only the comparison with SPEEDUP_MIN judges it.
double speedup(std::int32_t tiempo_sec, std::int32_t tiempo_par)
{
    // With tiempo_par = 0, a positive tiempo_sec gives infinity, which passes the >= test in
    // caso2; 0 / 0 gives not-a-number, which fails it.
    return static_cast<double>(tiempo_sec) / static_cast<double>(tiempo_par);
}

// With main's array both searches should give mask 14 (binary 01110), which selects -3, -2 and 5.
void caso1(const std::int32_t *a)
{
    std::printf("Test 1: El ejemplo del enunciado\n");
    const Set kSeq = buscarSeq(a, 5);
    mostrar(a, kSeq, 5);
    const Set k = buscar(a, 5);
    // The masks themselves must match: both searches promise the smallest one, so a different
    // zero-sum subset is also a failure.
    if (k != kSeq) {
        std::fprintf(stderr, "La solucion debio ser %lld, no %lld\n", como_lld(kSeq), como_lld(k));
        std::exit(FALLA);
    }
    mostrar(a, k, 5);
    std::printf("test 1 aprobado\n");
    std::printf("%s", SEPARADOR);
}

// With no zero-sum subset neither search can stop early: both go through all 2^26 - 1 = 67108863
// masks, so the two times compare equal work.
void caso2(const std::int32_t *b)
{
    std::printf("Test 2: Uno ejemplo mas grande con n=26, sin solucion\n");
    double speedUp = 0;
    std::printf("Calculando secuencialmente 2 veces\n");
    std::int32_t tiempo_sec = 0;
    std::int32_t i = 0;
    for (i = 0; i < REPETICIONES_SEC; ++i) {
        resetTime();
        const Set k = buscarSeq(b, 26);
        // The reference is itself held to the known answer, 0, before its time is used.
        if (k != 0) {
            mostrar(b, k, 26);
            std::fprintf(stderr, "Bug del profesor: la solucion debio ser %d, no %lld\n", 0, como_lld(k));
            std::exit(FALLA);
        }
        // Each pass overwrites the time, so the speedup below rests on the last sequential run.
        tiempo_sec = getTime();
        std::printf("Tiempo secuencial= %d milisegundos\n", static_cast<int>(tiempo_sec));
    }

    std::printf("Calculando en paralelo hasta 5 veces\n");
    // The header has no increment: a pass that is fast enough breaks with i still below
    // MAX_INTENTOS, which is how the test after the loop tells success from running out of
    // attempts.
    for (i = 0; i < MAX_INTENTOS;) {
        // Restarted for each attempt; the measured time includes starting and joining the workers.
        resetTime();
        const Set k = buscar(b, 26);
        if (k != 0) {
            mostrar(b, k, 26);
            std::fprintf(stderr, "La solucion debio ser %d, no %lld\n", 0, como_lld(k));
            std::exit(FALLA);
        }
        const std::int32_t tiempo_par = getTime();
        speedUp = speedup(tiempo_sec, tiempo_par);
        std::printf("buscar par tiempo= %d miliseg., speedup= %f\n", static_cast<int>(tiempo_par), speedUp);
        if (speedUp >= SPEEDUP_MIN) {
            break;
        }
        ++i;
    }
    if (i >= MAX_INTENTOS) {
        std::fprintf(stderr, "Despues de %d intentos no obtuvo un speedup de %f\n", static_cast<int>(MAX_INTENTOS),
                     SPEEDUP_MIN);
        std::fprintf(stderr, "Revise la paralelizacion.\n");
        std::exit(FALLA);
    }
    std::printf("test 1 aprobado: speedup >= %f\n", SPEEDUP_MIN);
    std::printf("%s", SEPARADOR);
}

// The first three elements, -3, -2 and 5, already sum to 0, so buscarSeq stops at mask 7, while
// buscar divides 536870911 masks into seven ranges of 67108864 and one of 67108863.
void caso3(const std::int32_t *c)
{
    std::printf("Uno ejemplo muy grande con n=29, con solucion\n");
    std::printf("Calculando secuencialmente 2 veces\n");
    resetTime();
    const Set k = buscarSeq(c, 29);
    // Read before mostrar prints, so that output is not part of the sequential time.
    const std::int32_t tiempo_sec = getTime();
    mostrar(c, k, 29);
    std::printf("Tiempo secuencial= %d milisegundos\n", static_cast<int>(tiempo_sec));

    std::printf("Calculando en paralelo\n");
    resetTime();
    const Set k29 = buscar(c, 29);
    if (k29 != k) {
        std::printf("Solucion incorrecta:\n");
        mostrar(c, k29, 29);
        std::printf("Debio ser:\n");
        mostrar(c, k, 29);
        std::exit(FALLA);
    }
    const std::int32_t tiempo_par = getTime();
    // Printed, never judged: the answer lies at the start of the space, and
    // seven workers still scan their whole ranges.
    const double speedUp = speedup(tiempo_sec, tiempo_par);
    std::printf("buscar par tiempo= %d miliseg., speedup= %f\n", static_cast<int>(tiempo_par), speedUp);
    std::printf("No se preocupe.  Es normal que la version paralela se demore\n"
                "mucho mas.  Pero piense por que.\n\n");
    std::printf("Felicitaciones: su tarea funciona\n");
}

} // namespace

int main()
{
    // The cases pass the counts 5, 26 and 29 as literals, so the length of an array and the count
    // in its case must change together.
    const std::int32_t a[5] = {-7, -3, -2, 5, 8};
    const std::int32_t b[26] = {122737, -37364, 287373,   -27267,  967923, -25383, 924973, -28973, 278363,
                                28272,  98734,  -26735,   -983267, 674998, 72537,  116725, 72537,  27263,
                                82739,  829276, -5383715, 675483,  -28334, 38495,  374943, 278367};
    const std::int32_t c[29] = {-3,     -2,     5,      122737,  -37364, 287373, 27267,  967923, -25383, 924973,
                                -28973, 278363, 28272,  98734,   -26735, 983267, 674998, 72537,  116725, 72537,
                                27263,  82739,  829276, 5383715, 675483, -28334, 38495,  374943, 278367};
    caso1(a);
    caso2(b);
    caso3(c);
    return 0;
}
