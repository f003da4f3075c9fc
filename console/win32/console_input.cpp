// SPDX-License-Identifier: MIT
// Reading keys from the Windows console, the end of input told from a read
// that failed.
#include "win32/console_input.h"

#include <mutex>
#include <string>

#include "win32/console_state.h"

namespace console::win32 {

namespace {

// A pipe whose writer has gone answers with an error that means its end.
KeyRead ReadByte(HANDLE input) {
    char byte = 0;
    DWORD got = 0;
    if (::ReadFile(input, &byte, 1, &got, nullptr) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return std::nullopt;
        }
        return KeyRead::Failed();
    }
    if (got != 1) {
        return std::nullopt;
    }
    return std::string(1, byte);
}

}  // namespace

KeyRead ConsoleKeys::NextKey() {
    const bool discard = discard_typed_ahead_;
    discard_typed_ahead_ = false;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // No input at all: nothing can answer.
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return KeyRead::Failed();
    }
    if (::GetConsoleMode(input, &mode) == 0) {
        return ReadByte(input);
    }
    // Processed input stays on, so Ctrl+C at the prompt ends the run untouched.
    const DWORD raw = (mode | ENABLE_PROCESSED_INPUT) &
                      ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    ConsoleState& state = State();
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        state.input = input;
        state.input_mode = mode;
        state.input_changed = true;
        ::SetConsoleMode(input, raw);
    }
    if (discard) {
        // Keys typed before the question was shown are not its answer.
        ::FlushConsoleInputBuffer(input);
    }
    KeyRead key = ReadConsoleKey(input);
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        ::SetConsoleMode(input, mode);
        state.input_changed = false;
    }
    return key;
}

KeyRead ConsoleKeys::ReadConsoleKey(HANDLE input) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (::ReadConsoleInputW(input, &record, 1, &got) == 0) {
            return KeyRead::Failed();
        }
        if (got == 1 && record.EventType == KEY_EVENT) {
            if (std::optional<std::string> key = decoder_.Take(record.Event.KeyEvent)) {
                return *key;
            }
        }
    }
}

}  // namespace console::win32
