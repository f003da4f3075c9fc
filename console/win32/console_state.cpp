// SPDX-License-Identifier: MIT
// The Windows console as the run found it, and the writes to it.
#include "win32/console_state.h"

namespace console::win32 {

// The static is built on the first call, which C++ makes thread-safe, so the main thread and the
// control handler share one state.
ConsoleState& State() {
    static ConsoleState state;
    return state;
}

bool WriteAll(HANDLE output, std::string_view bytes) {
    // A write may take fewer bytes than offered: if 4 of 10 go out, the loop offers the other 6. A
    // write of 0 bytes counts as a failure, or the loop might not end.
    while (!bytes.empty()) {
        DWORD written = 0;
        if (::WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::string SystemErrorText(DWORD error) {
    return "system error " + std::to_string(error);
}

bool WriteToConsole(HANDLE console, std::string_view text) {
    std::string lines;
    for (const char c : text) {
        lines += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    }
    // MultiByteToWideChar fails on a length of 0, so empty text succeeds here.
    if (lines.empty()) {
        return true;
    }
    const int size = static_cast<int>(lines.size());
    // One unit per byte is enough: two bytes of UTF-8 become one unit, four become two.
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), size, wide.data(), size);
    DWORD written = 0;
    return length > 0 && ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(length), &written, nullptr) != 0 &&
           written == static_cast<DWORD>(length);
}

// Each flag is cleared once handled, so a second call, from Finish or the control handler, does
// nothing more.
bool RestoreConsole(ConsoleState& state) {
    bool restored = true;
    if (state.input_changed) {
        ::SetConsoleMode(state.input, state.input_mode);
        state.input_changed = false;
    }
    // Goes before the output mode is reset, while the console still acts on sequences.
    if (state.drawn) {
        restored = WriteAll(state.output, state.restore);
        state.drawn = false;
    }
    if (state.output_changed) {
        ::SetConsoleMode(state.output, state.output_mode);
        ::SetConsoleOutputCP(state.output_code_page);
        state.output_changed = false;
    }
    return restored;
}

}  // namespace console::win32
