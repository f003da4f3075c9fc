// SPDX-License-Identifier: MIT
// Code page 437, the character set of every text inside the program.
#ifndef TALVEK_CONSOLE_CP437_H
#define TALVEK_CONSOLE_CP437_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The Unicode character that shows a code page 437 byte.
[[nodiscard]] char32_t GlyphOf(std::uint8_t byte);
// Appends the UTF-8 form of a byte's glyph.
void AppendGlyph(std::string& out, std::uint8_t byte);
// The code page 437 byte that shows a Unicode character, if there is one.
[[nodiscard]] std::optional<std::uint8_t> FromUnicode(char32_t code);
// A UTF-8 text in code page 437 when every character has a form there;
// otherwise the bytes unchanged.
[[nodiscard]] std::string FromLocaleText(std::string_view text);

}  // namespace console

#endif
