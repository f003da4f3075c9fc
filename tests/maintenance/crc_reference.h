// SPDX-License-Identifier: MIT
// The check value of "/c" in its most literal form, one block per read
// into a 4098-byte buffer that is never cleared, for the tests to compare
// the fast form with, and the pseudo-random files they compare it on.
#ifndef TALVEK_TESTS_MAINTENANCE_CRC_REFERENCE_H
#define TALVEK_TESTS_MAINTENANCE_CRC_REFERENCE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace maintenance_test {

inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

inline std::uint16_t ReferenceCrc(std::string_view file) {
    std::array<std::uint8_t, 4098> crc_buffer{};
    std::uint16_t crc_value = 0;
    std::size_t crc_block_size = 4096;
    std::size_t bytes_left = file.size();
    std::size_t position = 0;
    do {
        crc_block_size = std::min(crc_block_size, bytes_left);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(position), crc_block_size, crc_buffer.begin());
        const std::size_t n = crc_block_size;
        for (std::size_t i = 0; i <= n / 2; ++i) {
            crc_value ^= static_cast<std::uint16_t>(crc_buffer[2 * i] | crc_buffer[2 * i + 1] << 8);
        }
        crc_value = static_cast<std::uint16_t>(crc_value + 0x1000);
        bytes_left -= n;
        position += n;
    } while (bytes_left != 0);
    return crc_value;
}

}  // namespace maintenance_test

#endif
