// SPDX-License-Identifier: MIT
// Keys from the Windows console's standard input: one key at a time from
// its key events, or the bytes of redirected input as they come.
#ifndef TALVEK_CONSOLE_WIN32_CONSOLE_INPUT_H
#define TALVEK_CONSOLE_WIN32_CONSOLE_INPUT_H

#include <windows.h>

#include "console/console.h"
#include "win32/console_keys.h"

namespace console::win32 {

// The console is in its own input mode whenever the program is not waiting
// for a key. Redirected input is read a byte at a time; its end is the end
// of input.
class ConsoleKeys final : public KeySource {
public:
    KeyRead NextKey() override;
    void DiscardTypedAhead() override { discard_typed_ahead_ = true; }

private:
    KeyRead ReadConsoleKey(HANDLE input);

    KeyDecoder decoder_;
    bool discard_typed_ahead_ = false;
};

}  // namespace console::win32

#endif
