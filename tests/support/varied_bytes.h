// SPDX-License-Identifier: MIT
// File contents for the tests that rewrite a file: bytes that change from
// one to the next, so that a byte left out, moved or filled with one value
// shows.
#ifndef TALVEK_TESTS_SUPPORT_VARIED_BYTES_H
#define TALVEK_TESTS_SUPPORT_VARIED_BYTES_H

#include <cstddef>
#include <string>

namespace testing_support {

// size bytes in which every value occurs once there are 256 of them, and
// no two neighbours are equal.
[[nodiscard]] inline std::string Varied(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>((index * 7 + 3) & 0xFF);
    }
    return bytes;
}

}  // namespace testing_support

#endif
