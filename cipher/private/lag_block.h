// SPDX-License-Identifier: MIT
// The lag values of the keystream's fast form, a block at a time, written
// once for the portable form and for the vector forms that some processors
// offer: each form compiles this same code for its own instruction set, so
// all of them give the same values.
#ifndef TALVEK_CIPHER_PRIVATE_LAG_BLOCK_H
#define TALVEK_CIPHER_PRIVATE_LAG_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "cipher/keystream.h"

namespace cipher::lag_forms {

// The second index 24 cells above the first, counted cyclically, as the early
// steps always leave them: the lag pair 55 and 24.
inline constexpr std::int32_t SecondIndexAhead = (SecondIndexStart - FirstIndexStart + 2 * LagCells) % LagCells;
inline constexpr std::size_t SecondLag = LagCells - SecondIndexAhead;
// A history holds the last LagCells values, then room for a block. A block
// is short, so that working it out fits beside the shuffle's waits.
inline constexpr std::size_t Behind = LagCells;
inline constexpr std::size_t BlockSteps = 64;
inline constexpr std::size_t HistorySize = Behind + BlockSteps;

// Value n of the block is history[n] - history[n + 31], brought back into
// the range, written to history[n + 55]. A value is read 24 steps after it
// is written, so up to 24 of them can be worked out at once.
[[gnu::always_inline]] inline void NextLagBlock(std::uint32_t* history) {
    for (std::size_t n = 0; n < BlockSteps; ++n) {
        std::uint32_t value = history[n] - history[n + SecondLag];
        if (static_cast<std::int32_t>(value) < 0) {
            value += static_cast<std::uint32_t>(KeyModulus);
        }
        history[n + Behind] = value;
    }
}

using LagBlockForm = void (*)(std::uint32_t* history);

// The form for any processor of the build's kind.
void PortableLagBlock(std::uint32_t* history);
// A faster form that this processor runs, or none.
[[nodiscard]] LagBlockForm VectorLagBlock();
// The run-time choice: the vector form where this processor has one, else
// the portable form.
[[nodiscard]] LagBlockForm ChosenLagBlock();
// Makes the keystream run the given form from now on, or the run-time
// choice again for nullptr, so that tests can hold every form to the same
// values on one processor.
void UseLagBlock(LagBlockForm form);
// The form that the keystream runs now.
[[nodiscard]] LagBlockForm LagBlockInUse();

}  // namespace cipher::lag_forms

#endif
