// SPDX-License-Identifier: MIT
// Processors other than x86-64 run the keystream's portable lag step.
#include "private/lag_block.h"

namespace cipher::lag_forms {

LagBlockForm VectorLagBlock() {
    return nullptr;
}

}  // namespace cipher::lag_forms
