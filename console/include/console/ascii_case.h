// SPDX-License-Identifier: MIT
// Letter case as the program knows it: only a..z and A..Z have a case.
// Every other byte, code page 437's accented letters included, stays as it
// is, so that a name or an option compares and prints the same whatever
// the locale. The console is the bottom layer, so every layer finds the
// rule here.
#ifndef TALVEK_CONSOLE_ASCII_CASE_H
#define TALVEK_CONSOLE_ASCII_CASE_H

#include <string>

namespace console {

[[nodiscard]] constexpr bool IsAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

[[nodiscard]] constexpr bool IsAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}

[[nodiscard]] constexpr bool IsAsciiLetter(char c) {
    return IsAsciiUpper(c) || IsAsciiLower(c);
}

[[nodiscard]] constexpr char LowerAscii(char c) {
    return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char UpperAscii(char c) {
    return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline void LowerAsciiText(std::string& text) {
    for (char& c : text) {
        c = LowerAscii(c);
    }
}

inline void UpperAsciiText(std::string& text) {
    for (char& c : text) {
        c = UpperAscii(c);
    }
}

}  // namespace console

#endif
