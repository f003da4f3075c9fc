// SPDX-License-Identifier: MIT
// Names and command lines between the program's bytes and Windows' UTF-16.
#ifndef TALVEK_DOSFILE_WIN32_WIDE_TEXT_H
#define TALVEK_DOSFILE_WIN32_WIDE_TEXT_H

#include <string>
#include <string_view>

namespace dosfile::win32 {

// A name in the bytes the user typed (UTF-8) as the wide API takes it. A
// name that is not well-formed UTF-8 is taken as code page 437 bytes, as
// DOS would have read it: the placeholder byte 0xFF becomes U+00A0.
[[nodiscard]] std::wstring WideFromTyped(std::string_view bytes);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

}  // namespace dosfile::win32

#endif
