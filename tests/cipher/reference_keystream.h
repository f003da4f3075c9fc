// SPDX-License-Identifier: MIT
// The keystream generator written out step by step as its definition reads,
// with no regard for speed: the yardstick that the fast forms are held to.
#ifndef TALVEK_TESTS_CIPHER_REFERENCE_KEYSTREAM_H
#define TALVEK_TESTS_CIPHER_REFERENCE_KEYSTREAM_H

#include <cstdint>
#include <string_view>

#include "cipher/keystream.h"

namespace cipher_reference {

// Works on the program's own table, so that states can be compared cell by
// cell.
class ReferenceGenerator {
public:
    explicit ReferenceGenerator(cipher::KeyTable& table) : table_(table) {}

    void Seed(std::string_view text);
    [[nodiscard]] std::int32_t Next();

private:
    std::int32_t& Cell(std::int64_t number);

    cipher::KeyTable& table_;
};

}  // namespace cipher_reference

#endif
