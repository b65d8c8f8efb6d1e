#pragma once
// The instruction sets the library's kernels are built for, and the best of them this processor runs,
// detected once for the whole library.

namespace nlp::cpu {

enum class Isa {
    Portable, // the build's baseline, no vector extensions assumed
    Avx2,     // AVX2 with FMA
    Avx512,   // AVX2 with FMA, and AVX-512F besides
};

// The best instruction set of this processor that the library was built for; the same on every call.
Isa isa();

// Whether this processor runs the kernels built for `set` (Portable always).
bool supports(Isa set);

// "portable", "avx2" or "avx512", for messages and benchmarks.
const char* isa_name(Isa set);

} // namespace nlp::cpu
