// SPDX-License-Identifier: MIT
// Key events of the Windows console as DOS delivers keys.
#ifndef TALVEK_CONSOLE_WIN32_CONSOLE_KEYS_H
#define TALVEK_CONSOLE_WIN32_CONSOLE_KEYS_H

#include <windows.h>

#include <optional>
#include <string>

namespace console::win32 {

// Turns the console's key events into keys: a character in code page 437
// (one where it has a form there, else the first byte of its UTF-8 form,
// as the POSIX terminal gives it), or 0 and the DOS scan code for cursor
// and function keys. Events that are no key press (a release, a shift key
// alone, half of a surrogate pair) give nothing.
class KeyDecoder {
public:
    [[nodiscard]] std::optional<std::string> Take(const KEY_EVENT_RECORD& event);

private:
    wchar_t high_surrogate_ = 0;
};

}  // namespace console::win32

#endif
