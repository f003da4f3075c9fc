// The check value of "/c", block by block over CrcBuffer.
#include "maintenance/crc_value.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace maintenance {

namespace {

std::uint64_t LoadLane(const std::uint8_t* bytes) {
    std::uint64_t lane = 0;
    std::memcpy(&lane, bytes, sizeof lane);
    return lane;
}

// The exclusive-or of the 2048 little-endian words of a whole block. Four
// independent 64-bit lanes carry it over a length fixed at compile time,
// which lets the compiler unroll the loop and keep the lanes in vector
// registers; folding the four words of a lane together at the end gives the
// same value as combining the words one by one. The loads are in the host's
// byte order, so a big-endian host swaps the bytes of the result.
std::uint16_t XorOfWholeBlock(const std::uint8_t* block) {
    std::uint64_t lane0 = 0;
    std::uint64_t lane1 = 0;
    std::uint64_t lane2 = 0;
    std::uint64_t lane3 = 0;
    for (std::size_t offset = 0; offset < CrcBlockBytes; offset += 32) {
        lane0 ^= LoadLane(block + offset);
        lane1 ^= LoadLane(block + offset + 8);
        lane2 ^= LoadLane(block + offset + 16);
        lane3 ^= LoadLane(block + offset + 24);
    }
    std::uint64_t lanes = lane0 ^ lane1 ^ lane2 ^ lane3;
    lanes ^= lanes >> 32;
    lanes ^= lanes >> 16;
    auto words = static_cast<std::uint16_t>(lanes);
    if constexpr (std::endian::native == std::endian::big) {
        words = static_cast<std::uint16_t>((words << 8) | (words >> 8));
    }
    return words;
}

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

// A whole block combines its 2048 words and the never-filled word 2048,
// which is 0, so it needs no copy into CrcBuffer. Only the last one is kept
// there, for the stale word of a short block that may follow.
void CrcSum::AddWholeBlocks(std::span<const std::uint8_t> blocks) {
    assert(blocks.size() % CrcBlockBytes == 0);
    // A local keeps the value in a register: the member could alias the bytes.
    std::uint16_t crc_value = crc_value_;
    for (std::size_t offset = 0; offset < blocks.size(); offset += CrcBlockBytes) {
        crc_value = NextCrcValue(crc_value, XorOfWholeBlock(blocks.data() + offset));
    }
    crc_value_ = crc_value;
    if (!blocks.empty()) {
        std::memcpy(crc_buffer_.data(), blocks.last(CrcBlockBytes).data(), CrcBlockBytes);
    }
}

}  // namespace maintenance
