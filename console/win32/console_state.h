// SPDX-License-Identifier: MIT
// What the run changes on the Windows console and how it is given back.
// Windows runs the control handler on a thread of its own, so the state is
// shared under a lock, which also keeps a drawing and the restore from
// interleaving.
#ifndef TALVEK_CONSOLE_WIN32_CONSOLE_STATE_H
#define TALVEK_CONSOLE_WIN32_CONSOLE_STATE_H

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

namespace console::win32 {

struct ConsoleState {
    std::mutex lock;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD output_mode = 0;
    UINT output_code_page = 0;
    bool output_changed = false;
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD input_mode = 0;
    bool input_changed = false;
    std::string restore;
    bool drawn = false;
    // Set on the way out: nothing is drawn after the console was given back.
    bool ended = false;
};

[[nodiscard]] ConsoleState& State();

[[nodiscard]] bool WriteAll(HANDLE output, std::string_view bytes);

// Writes UTF-8 text to a console as UTF-16, so that the console's code page
// does not matter, with Windows line ends.
[[nodiscard]] bool WriteToConsole(HANDLE console, std::string_view text);

[[nodiscard]] std::string SystemErrorText(DWORD error);

// Puts the console back as it was found. The caller holds the lock.
// Returns false when the bytes that give the screen back were not taken.
bool RestoreConsole(ConsoleState& state);

}  // namespace console::win32

#endif
