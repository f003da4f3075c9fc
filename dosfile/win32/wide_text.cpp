// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16 conversions for the Windows layer.
#include "win32/wide_text.h"

#include <windows.h>

#include <cstdint>

#include "console/cp437.h"

namespace dosfile::win32 {

std::wstring WideFromTyped(std::string_view bytes) {
    // MultiByteToWideChar rejects a length of 0 as an error, so empty input is answered before the
    // call.
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    // This call only measures. With MB_ERR_INVALID_CHARS a malformed sequence makes it return 0,
    // which sends the whole name to the byte loop below: the bytes C3 A9 give length 1, a lone 82
    // gives 0.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length > 0) {
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
        return wide;
    }
    // Every code page 437 glyph lies in the basic plane: one unit a byte.
    std::wstring wide;
    for (const char byte : bytes) {
        // The cast to an unsigned byte comes first because a signed char would turn 0x82 into
        // -126.
        wide += static_cast<wchar_t>(console::GlyphOf(static_cast<std::uint8_t>(byte)));
    }
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    // A failed measurement yields an empty string.
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    }
    return out;
}

}  // namespace dosfile::win32
