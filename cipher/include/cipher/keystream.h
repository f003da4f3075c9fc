// SPDX-License-Identifier: MIT
// The password-keyed generator of signed 32-bit values: a subtractive
// generator with a 97-character key schedule, a 55-cell lag table whose
// indices start above it, and a 42-cell shuffle area.
#ifndef TALVEK_CIPHER_KEYSTREAM_H
#define TALVEK_CIPHER_KEYSTREAM_H

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace cipher {

// These six constants define the file format: a file transformed under them
// is restored only under the very same values, so they must never change.
// The first step reads and rewrites an index cell (FirstIndexStart 99); once
// both indices have wrapped they keep the lag pair 55 and 24 (68 - 99 is 24
// modulo 55); the first shuffle cell, 56 + 314159265 MOD 42 = 77, is not the
// first index; and every printable character keeps the fill below
// 1,000,000,000 while character codes of 131 and more leave that range.
inline constexpr std::int32_t KeyMultiplier = 7654321;
inline constexpr std::int32_t PositionFactor = 27183;
inline constexpr int SecondMixStart = 34;
inline constexpr std::int32_t FirstIndexStart = 99;
inline constexpr std::int32_t SecondIndexStart = 68;
inline constexpr std::int32_t PreviousStart = 314159265;

// The fixed sizes of the generator.
inline constexpr std::int32_t KeyModulus = 1000000000;
inline constexpr int KeyTextLength = 97;
inline constexpr int MixingSteps = 997;
inline constexpr std::int32_t LagCells = 55;
inline constexpr std::int32_t ShuffleStart = 56;
inline constexpr std::int32_t ShuffleCells = 42;
inline constexpr int FirstIndexCell = 98;
inline constexpr int SecondIndexCell = 99;
inline constexpr int PreviousCell = 100;

// Cells 1..97 key cells (1..55 the lag table, 56..97 the shuffle area),
// 98 the first index, 99 the second index, 100 the previous output.
// Cell 0 takes no part.
struct KeyTable {
    std::array<std::int32_t, 101> cells{};
};

// Fills and mixes cells 1..100 from the first 97 characters of the text,
// padded with blanks; seeding again restarts the sequence.
void SeedKeyTable(KeyTable& table, std::string_view text);
[[nodiscard]] std::int32_t NextKeyValue(KeyTable& table);
// One value from lo to hi (hi - lo + 1 at most 32,767), drawing exactly one.
[[nodiscard]] std::int16_t KeyValueInRange(KeyTable& table, std::int16_t lo, std::int16_t hi);
// Combines each byte with the low 8 bits of the next value, in order: the
// same sequence as NextKeyValue, without a call per byte.
void ApplyKeystream(KeyTable& table, std::span<std::uint8_t> bytes);
// Writes the low 8 bits of the next values into the bytes, in order, without
// reading what they held: ApplyKeystream over zero bytes, one pass less.
void DrawKeystream(KeyTable& table, std::span<std::uint8_t> keystream);
// Combines bytes with keystream bytes drawn earlier, of the same length.
void CombineWith(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> keystream);

}  // namespace cipher

#endif
