// SPDX-License-Identifier: MIT
// The check value of "/c", block by block over CrcBuffer.
#include "maintenance/crc_value.h"

#include <cassert>
#include <cstring>

#include "private/crc_block_xor.h"

namespace maintenance {

namespace {

// The exclusive-or of the little-endian words of an even number of bytes,
// one word at a time: it serves only the one short block of a file.
std::uint16_t XorOfWords(std::span<const std::uint8_t> bytes) {
    std::uint16_t words = 0;
    for (std::size_t offset = 0; offset + 1 < bytes.size(); offset += 2) {
        words ^= static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    return words;
}

std::uint16_t NextCrcValue(std::uint16_t crc_value, std::uint16_t block_words) {
    return static_cast<std::uint16_t>((crc_value ^ block_words) + CrcBlockAddend);
}

}  // namespace

// The block lands at the start of CrcBuffer over what earlier blocks left
// there; words 0 to n / 2 are combined, the last of them partly or wholly
// stale when the block is short.
void CrcSum::AddBlock(std::span<const std::uint8_t> block) {
    assert(block.size() <= CrcBlockBytes);
    if (!block.empty()) {
        std::memcpy(crc_buffer_.data(), block.data(), block.size());
    }
    const std::size_t combined_bytes = (block.size() / 2 + 1) * 2;
    crc_value_ = NextCrcValue(crc_value_, XorOfWords(std::span(crc_buffer_).first(combined_bytes)));
}

namespace crc_forms {

std::uint16_t PortableAddWholeBlocks(std::uint16_t crc_value, const std::uint8_t* blocks, std::size_t block_count) {
    return AddWholeBlocks(crc_value, blocks, block_count);
}

}  // namespace crc_forms

// A whole block combines its 2048 words and the never-filled word 2048,
// which is 0, so it needs no copy into CrcBuffer. Only the last one is kept
// there, for the stale word of a short block that may follow. The loop runs
// in the fastest form that the processor offers, chosen once, and only for
// a file that has a whole block: the processor is not asked for less.
void CrcSum::AddWholeBlocks(std::span<const std::uint8_t> blocks) {
    assert(blocks.size() % CrcBlockBytes == 0);
    if (blocks.empty()) {
        return;
    }
    static const crc_forms::AddWholeBlocksForm add_whole_blocks = [] {
        const crc_forms::AddWholeBlocksForm vector_form = crc_forms::VectorAddWholeBlocks();
        return vector_form != nullptr ? vector_form : crc_forms::PortableAddWholeBlocks;
    }();
    crc_value_ = add_whole_blocks(crc_value_, blocks.data(), blocks.size() / CrcBlockBytes);
    std::memcpy(crc_buffer_.data(), blocks.last(CrcBlockBytes).data(), CrcBlockBytes);
}

}  // namespace maintenance
