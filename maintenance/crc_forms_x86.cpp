// SPDX-License-Identifier: MIT
// The check value's block loop for x86-64 processors with AVX2, whose
// 256-bit loads sum a block that a read has just filled in about two thirds
// of the time that the baseline's 128-bit ones take. Chosen at run time, so
// that the program still runs on processors without AVX2.
#include <cpuid.h>
#include <immintrin.h>

#include "private/crc_block_xor.h"

namespace maintenance::crc_forms {

namespace {

[[gnu::target("avx2")]] std::uint16_t Avx2AddWholeBlocks(std::uint16_t crc_value, const std::uint8_t* blocks,
                                                         std::size_t block_count) {
    return AddWholeBlocks(crc_value, blocks, block_count);
}

// Asks the processor itself, and only when a whole block is first summed:
// the compiler's own feature test links a start-up routine that questions
// the processor on every run, which costs a virtual machine, where each
// question traps, a tenth of a small file's run. AVX2 needs the system to
// save the 256-bit registers as well as the processor to have them.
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

}  // namespace

AddWholeBlocksForm VectorAddWholeBlocks() {
    return ProcessorRunsAvx2() ? Avx2AddWholeBlocks : nullptr;
}

}  // namespace maintenance::crc_forms
