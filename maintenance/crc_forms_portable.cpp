// SPDX-License-Identifier: MIT
// Processors other than x86-64 run the check value's portable block loop.
#include "private/crc_block_xor.h"

namespace maintenance::crc_forms {

AddWholeBlocksForm VectorAddWholeBlocks() {
    return nullptr;
}

}  // namespace maintenance::crc_forms
