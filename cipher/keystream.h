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

// Cells 1..97 key cells (1..55 the lag table, 56..97 the shuffle area),
// 98 the first index, 99 the second index, 100 the previous output.
// Cell 0 takes no part.
struct KeyTable {
    std::array<std::int32_t, 101> cells{};
};

void SeedKeyTable(KeyTable& table, std::string_view text);
[[nodiscard]] std::int32_t NextKeyValue(KeyTable& table);
// One value from lo to hi (hi - lo + 1 at most 32,767), drawing exactly one.
[[nodiscard]] std::int16_t KeyValueInRange(KeyTable& table, std::int16_t lo, std::int16_t hi);
// Combines each byte with the low 8 bits of the next value, in order: the
// same sequence as NextKeyValue, without a call per byte.
void ApplyKeystream(KeyTable& table, std::span<std::uint8_t> bytes);

}  // namespace cipher

#endif
