/*
 * Probes the processor on the first call of isa() and keeps the answer. supports() compares
 * enumerator values, so Isa must stay ordered from least to most capable.
 */
#include "isa.h"

namespace nlp::cpu {

namespace {

Isa detect() {
#if defined(__x86_64__) || defined(__i386__)
    // Both are required: AVX2 without FMA gives Portable, even if avx512f is reported.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return Isa::Portable;
    return __builtin_cpu_supports("avx512f") ? Isa::Avx512 : Isa::Avx2;
#else
    return Isa::Portable; // the vector kernels are built for x86 only
#endif
}

} // namespace

Isa isa() {
    static const Isa detected = detect();
    return detected;
}

bool supports(Isa set) {
    return static_cast<int>(set) <= static_cast<int>(isa());
}

const char* isa_name(Isa set) {
    switch (set) {
    case Isa::Portable:
        return "portable";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    }
    return "portable";
}

} // namespace nlp::cpu
