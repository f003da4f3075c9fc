// SPDX-License-Identifier: MIT
// The reference generator. Every sum and difference is formed in 64 bits and
// then cut to 32-bit two's complement, so that it shares no trick with the
// program's own forms.
#include "tests/cipher/reference_keystream.h"

#include <cstddef>
#include <string>

namespace cipher_reference {

namespace {

std::int32_t To32Bits(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

std::int32_t& ReferenceGenerator::Cell(std::int64_t number) {
    return table_.cells[static_cast<std::size_t>(number)];
}

void ReferenceGenerator::Seed(std::string_view text) {
    std::string key_text(text);
    key_text += std::string(97, ' ');
    key_text.resize(97);

    for (std::int64_t p = 1; p <= 97; ++p) {
        const std::int64_t c = static_cast<unsigned char>(key_text[static_cast<std::size_t>(p - 1)]);
        Cell(p) = To32Bits(std::int64_t{cipher::KeyMultiplier} * c + std::int64_t{cipher::PositionFactor} * p);
    }

    std::int64_t i = 97;
    std::int64_t j = cipher::SecondMixStart;
    for (int repeat = 0; repeat < 997; ++repeat) {
        Cell(i) = To32Bits(std::int64_t{Cell(i)} - Cell(j));
        if (Cell(i) < 0) {
            Cell(i) = To32Bits(std::int64_t{Cell(i)} + 1000000000);
        }
        i = (i == 1) ? 97 : i - 1;
        j = (j == 1) ? 97 : j - 1;
    }

    Cell(98) = cipher::FirstIndexStart;
    Cell(99) = cipher::SecondIndexStart;
    Cell(100) = cipher::PreviousStart;
}

std::int32_t ReferenceGenerator::Next() {
    // 1. The two indices.
    const std::int64_t i = Cell(98);
    const std::int64_t j = Cell(99);
    // 2. The difference, brought back once when negative.
    std::int32_t v = To32Bits(std::int64_t{Cell(i)} - Cell(j));
    if (v < 0) {
        v = To32Bits(std::int64_t{v} + 1000000000);
    }
    // 3. The rewritten cell.
    Cell(i) = v;
    // 4. Both indices move down, wrapping from 1 to 55.
    Cell(98) = To32Bits(i > 1 ? i - 1 : 55);
    Cell(99) = To32Bits(j > 1 ? j - 1 : 55);
    // 5. The shuffle cell, by the remainder with the dividend's sign.
    const std::int64_t k = 56 + Cell(100) % 42;
    // 6. Its content is handed out and remembered; the new value takes its place.
    const std::int32_t handed_out = Cell(k);
    Cell(100) = handed_out;
    Cell(k) = v;
    return handed_out;
}

}  // namespace cipher_reference
