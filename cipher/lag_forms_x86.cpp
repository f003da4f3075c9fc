// SPDX-License-Identifier: MIT
// The keystream's lag values for x86-64 processors with AVX2, eight at a
// time instead of four. Chosen at run time, so that the program still runs
// on processors without AVX2.
#include "cipher/processor.h"
#include "private/lag_block.h"

namespace cipher::lag_forms {

namespace {

[[gnu::target("avx2")]] void Avx2LagBlock(std::uint32_t* history) {
    NextLagBlock(history);
}

}  // namespace

LagBlockForm VectorLagBlock() {
    return ProcessorRunsAvx2() ? Avx2LagBlock : nullptr;
}

}  // namespace cipher::lag_forms
