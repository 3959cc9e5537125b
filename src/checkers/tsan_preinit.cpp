// Linked into Linux programs that load the shared data-race checker runtime.
// Shared libraries run their initialisers before the runtime's own, and the
// C++ library's registers exit handlers through interceptors that are not
// set up yet; an entry in the executable's pre-initialisation array starts
// the checker before any of them, as the address checker's runtime does.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" void __tsan_init();

[[gnu::section(".preinit_array"), gnu::used]] static void (*const zeroset_tsan_preinit)() = __tsan_init;
