// SPDX-License-Identifier: MIT
// The 16-bit check value of "/c": a word-wise exclusive-or per block of the
// file with a fixed addend after each block.
#ifndef TALVEK_MAINTENANCE_CRC_VALUE_H
#define TALVEK_MAINTENANCE_CRC_VALUE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace maintenance {

// A block is read into CrcBuffer from its first byte; the buffer is one
// block and one word long, and that last word is never filled.
inline constexpr std::size_t CrcBlockBytes = 4096;
inline constexpr std::size_t CrcBufferBytes = CrcBlockBytes + 2;
// Added after the exclusive-or of every block, modulo 65,536.
inline constexpr std::uint16_t CrcBlockAddend = 0x1000;

// The check value over a file's blocks, fed in file order. A block of n
// bytes combines words 0 to n / 2 of CrcBuffer: one word more than the
// block fills, so a short last block also takes a word or a byte that the
// block before it left in the buffer. The value depends on that, so the
// buffer is kept exactly as a block-by-block reader would leave it.
class CrcSum {
public:
    // Adds one block of at most 4096 bytes (0 for an empty file).
    void AddBlock(std::span<const std::uint8_t> block);
    // Adds blocks of 4096 bytes each; bytes.size() is a multiple of 4096.
    // The same value as AddBlock on each of them, at memory speed.
    void AddWholeBlocks(std::span<const std::uint8_t> blocks);

    [[nodiscard]] std::uint16_t CrcValue() const { return crc_value_; }

private:
    std::uint16_t crc_value_ = 0;
    // Bytes 4096 and 4097 stay 0 for the whole run.
    std::array<std::uint8_t, CrcBufferBytes> crc_buffer_{};
};

}  // namespace maintenance

#endif
