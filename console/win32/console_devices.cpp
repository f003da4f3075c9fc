// SPDX-License-Identifier: MIT
// The console devices of a Windows process: standard output prepared for
// the run, and the presenter and key source that fit it.
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "console/devices.h"
#include "win32/console_input.h"
#include "win32/console_presenters.h"
#include "win32/console_state.h"

namespace console {

namespace {

// Whether the console really acts on a sequence rather than showing it:
// an empty colour reset must leave the cursor where it was.
bool ActsOnSequences(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (::GetConsoleScreenBufferInfo(output, &before) == 0) {
        return false;
    }
    static_cast<void>(win32::WriteAll(output, "\x1b[0m"));
    return ::GetConsoleScreenBufferInfo(output, &after) != 0 && after.dwCursorPosition.X == before.dwCursorPosition.X &&
           after.dwCursorPosition.Y == before.dwCursorPosition.Y;
}

enum class ConsoleOutput : std::uint8_t { None, PlainText, Sequences };

// Prepares standard output for the run: a console that acts on virtual
// terminal sequences is switched to them and to UTF-8; the delayed wrap
// keeps a cell written in column 80 of the last row from scrolling the
// window. A console too old for the sequences, or one that takes the mode
// but shows them as text (Wine's, in a terminal), is left as it was.
ConsoleOutput PrepareOutput(HANDLE output) {
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode) == 0) {
        return ConsoleOutput::None;
    }
    const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    const bool mode_set =
        ::SetConsoleMode(output, wanted | DISABLE_NEWLINE_AUTO_RETURN) != 0 || ::SetConsoleMode(output, wanted) != 0;
    if (!mode_set || !ActsOnSequences(output)) {
        ::SetConsoleMode(output, mode);
        return ConsoleOutput::PlainText;
    }
    win32::ConsoleState& state = win32::State();
    const std::lock_guard<std::mutex> guard(state.lock);
    state.output = output;
    state.output_mode = mode;
    state.output_code_page = ::GetConsoleOutputCP();
    state.output_changed = true;
    ::SetConsoleOutputCP(CP_UTF8);
    return ConsoleOutput::Sequences;
}

}  // namespace

// A standard handle that the caller closed is not handed to the next file
// opened, as a POSIX descriptor is: nothing to keep apart.
bool ReserveStandardDescriptors() {
    return true;
}

ConsoleDevices OpenConsoleDevices() {
    ConsoleDevices devices;
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    switch (PrepareOutput(output)) {
    case ConsoleOutput::Sequences:
        devices.presenter = win32::MakeSequencePresenter();
        break;
    case ConsoleOutput::PlainText:
        devices.presenter = win32::MakeConsolePlainPresenter(output);
        break;
    case ConsoleOutput::None:
        devices.presenter = win32::MakeRedirectedPresenter();
        break;
    }
    devices.keys = std::make_unique<win32::ConsoleKeys>();
    return devices;
}

}  // namespace console
