// SPDX-License-Identifier: MIT
// The loop of the check value over whole blocks, written once for the
// portable form and for the vector forms that some processors offer: each
// form compiles this same code for its own instruction set, so all of them
// give the same value.
#ifndef TALVEK_MAINTENANCE_CRC_BLOCK_XOR_H
#define TALVEK_MAINTENANCE_CRC_BLOCK_XOR_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "maintenance/crc_value.h"

namespace maintenance::crc_forms {

[[gnu::always_inline]] inline std::uint64_t LoadLane(const std::uint8_t* bytes) {
    std::uint64_t lane = 0;
    std::memcpy(&lane, bytes, sizeof lane);
    return lane;
}

// The exclusive-or of the 2048 little-endian words of a whole block. Eight
// independent 64-bit lanes carry it over a length fixed at compile time,
// which lets the compiler unroll the loop and keep the lanes in vector
// registers; folding the four words of a lane together at the end gives the
// same value as combining the words one by one. The loads are in the host's
// byte order, so a big-endian host swaps the bytes of the result.
[[gnu::always_inline]] inline std::uint16_t XorOfWholeBlock(const std::uint8_t* block) {
    std::uint64_t lane0 = 0;
    std::uint64_t lane1 = 0;
    std::uint64_t lane2 = 0;
    std::uint64_t lane3 = 0;
    std::uint64_t lane4 = 0;
    std::uint64_t lane5 = 0;
    std::uint64_t lane6 = 0;
    std::uint64_t lane7 = 0;
    for (std::size_t offset = 0; offset < CrcBlockBytes; offset += 64) {
        lane0 ^= LoadLane(block + offset);
        lane1 ^= LoadLane(block + offset + 8);
        lane2 ^= LoadLane(block + offset + 16);
        lane3 ^= LoadLane(block + offset + 24);
        lane4 ^= LoadLane(block + offset + 32);
        lane5 ^= LoadLane(block + offset + 40);
        lane6 ^= LoadLane(block + offset + 48);
        lane7 ^= LoadLane(block + offset + 56);
    }
    std::uint64_t folded = lane0 ^ lane1 ^ lane2 ^ lane3 ^ lane4 ^ lane5 ^ lane6 ^ lane7;
    folded ^= folded >> 32;
    folded ^= folded >> 16;
    auto words = static_cast<std::uint16_t>(folded);
    if constexpr (std::endian::native == std::endian::big) {
        words = static_cast<std::uint16_t>((words << 8) | (words >> 8));
    }
    return words;
}

// Each block's words, then the addend, block after block.
[[gnu::always_inline]] inline std::uint16_t AddWholeBlocks(std::uint16_t crc_value, const std::uint8_t* blocks,
                                                           std::size_t block_count) {
    for (std::size_t block = 0; block < block_count; ++block) {
        crc_value =
            static_cast<std::uint16_t>((crc_value ^ XorOfWholeBlock(blocks + block * CrcBlockBytes)) + CrcBlockAddend);
    }
    return crc_value;
}

using AddWholeBlocksForm = std::uint16_t (*)(std::uint16_t crc_value, const std::uint8_t* blocks,
                                             std::size_t block_count);

// The form for any processor of the build's kind.
std::uint16_t PortableAddWholeBlocks(std::uint16_t crc_value, const std::uint8_t* blocks, std::size_t block_count);
// A faster form that this processor runs, or none.
[[nodiscard]] AddWholeBlocksForm VectorAddWholeBlocks();

}  // namespace maintenance::crc_forms

#endif
