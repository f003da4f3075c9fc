// SPDX-License-Identifier: MIT
// The processor asked itself, and only when a loop first needs to know: the
// compiler's own feature test links a start-up routine that questions the
// processor on every run, which costs a virtual machine, where each
// question traps, a tenth of a small file's run.
#include <cpuid.h>
#include <immintrin.h>

#include "cipher/processor.h"

namespace cipher {

// AVX2 needs the system to save the 256-bit registers as well as the
// processor to have them.
[[gnu::target("xsave")]] bool ProcessorRunsAvx2() {
    constexpr unsigned XmmAndYmmState = 0x6;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 ||
        (_xgetbv(0) & XmmAndYmmState) != XmmAndYmmState) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
}

}  // namespace cipher
