// SPDX-License-Identifier: MIT
// The Windows console: the screen model drawn through virtual-terminal
// sequences in UTF-8, one key at a time from the console's key events, and
// Ctrl+C, Ctrl+Break or a closed window that always give the console back.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "console/interrupts.h"
#include "terminal_presenter.h"
#include "win32/console_keys.h"

namespace console {

namespace {

// What it takes to give the console back. Windows runs the control handler
// on a thread of its own, so the state is shared under a lock, which also
// keeps a drawing and the restore from interleaving.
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

ConsoleState& State() {
    static ConsoleState state;
    return state;
}

std::atomic<int> g_hold_depth{0};
std::atomic<int> g_pending_signal{0};
// When a closed window or the end of the session was signalled, in the
// milliseconds of GetTickCount64; 0 while none was.
std::atomic<ULONGLONG> g_session_end_ticks{0};

// Windows ends the process five seconds after a close event; a run in hand
// goes on for this long in the hope of finishing, then stops where the
// file is in a known state, with time to spare for the write in hand.
constexpr ULONGLONG SessionEndGraceMilliseconds = 2500;

// How Windows's own handler ends a program on Ctrl+C.
constexpr UINT ControlCExitCode = 0xC000013A;

bool WriteAll(HANDLE output, std::string_view bytes) {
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

// Writes UTF-8 text to a console as UTF-16, so that the console's code page
// does not matter, with Windows line ends.
bool WriteToConsole(HANDLE console, std::string_view text) {
    std::string lines;
    for (const char c : text) {
        lines += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    }
    if (lines.empty()) {
        return true;
    }
    const int size = static_cast<int>(lines.size());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, lines.data(), size, wide.data(), size);
    DWORD written = 0;
    return length > 0 &&
           ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(length), &written, nullptr) != 0 &&
           written == static_cast<DWORD>(length);
}

// Puts the console back as it was found. The caller holds the lock.
// Returns false when the bytes that give the screen back were not taken.
bool RestoreConsole(ConsoleState& state) {
    bool restored = true;
    if (state.input_changed) {
        ::SetConsoleMode(state.input, state.input_mode);
        state.input_changed = false;
    }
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

bool IsSessionEnd(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Inside a hold the interrupt is recorded and the program goes on. A closed
// window or the end of the session ends the process as soon as this
// returns, so then the handler waits here until the file in hand is
// consistent (the main thread may end the run itself meanwhile).
BOOL WINAPI OnControl(DWORD event) {
    const int signal_number = event == CTRL_C_EVENT ? SIGINT : (event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    if (g_hold_depth.load() > 0) {
        int none = 0;
        g_pending_signal.compare_exchange_strong(none, signal_number);
        if (!IsSessionEnd(event)) {
            return TRUE;
        }
        ULONGLONG none_yet = 0;
        g_session_end_ticks.compare_exchange_strong(none_yet, ::GetTickCount64());
        while (g_hold_depth.load() > 0) {
            ::Sleep(10);
        }
    }
    ConsoleState& state = State();
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        static_cast<void>(RestoreConsole(state));
        state.ended = true;
    }
    // At once, as a signal ends a POSIX process: exit handlers could wait
    // for a lock that the main thread holds.
    ::TerminateProcess(::GetCurrentProcess(), ControlCExitCode);
    return TRUE;
}

// The terminal presenter on the console's output, switched to virtual
// terminal processing and UTF-8 for the run.
class ConsolePresenter final : public TerminalPresenter {
public:
    ~ConsolePresenter() override { StopDrawing(); }

    void Finish(const Screen&) override {
        StopDrawing();
        ConsoleState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        if (!RestoreConsole(state)) {
            failed_error_ = ::GetLastError();
        }
        if (LastDrawFailed() || failed_error_ != 0) {
            failure_ = "the screen could not be written to standard output (" + SystemErrorText(failed_error_) + ")";
        }
    }

    [[nodiscard]] std::optional<std::string> OutputFailure() const override { return failure_; }

private:
    bool Write(std::string_view bytes) override {
        ConsoleState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        if (state.ended) {
            return true;
        }
        if (!WriteAll(state.output, bytes)) {
            failed_error_ = ::GetLastError();
            return false;
        }
        return true;
    }

    void KeepRestore(std::string_view bytes) override {
        ConsoleState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        state.restore = bytes;
        state.drawn = true;
    }

    DWORD failed_error_ = 0;
    std::optional<std::string> failure_;
};

// Whether the console really acts on a sequence rather than showing it:
// an empty colour reset must leave the cursor where it was.
bool ActsOnSequences(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO before{};
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (::GetConsoleScreenBufferInfo(output, &before) == 0) {
        return false;
    }
    static_cast<void>(WriteAll(output, "\x1b[0m"));
    return ::GetConsoleScreenBufferInfo(output, &after) != 0 && after.dwCursorPosition.X == before.dwCursorPosition.X &&
           after.dwCursorPosition.Y == before.dwCursorPosition.Y;
}

// The plain text form on a console that would show sequences as text: the
// screen so far before a key is awaited, and at the end what the console
// does not show yet.
class ConsolePlainPresenter final : public PlainTextPresenter {
public:
    explicit ConsolePlainPresenter(HANDLE output) : PlainTextPresenter(stdout), output_(output) {}

private:
    std::optional<std::string> WriteFinal(std::string_view text) override {
        if (WriteToConsole(output_, text)) {
            return std::nullopt;
        }
        return "the screen could not be written to standard output (" + SystemErrorText(::GetLastError()) + ")";
    }

    void ShowOnTerminal(std::string_view fresh, std::string_view) override {
        static_cast<void>(WriteToConsole(output_, fresh));
    }

    bool FinalFollowsTerminal() const override { return true; }

    HANDLE output_;
};

// Redirected output: the final screen as plain text in the file or pipe,
// the first line of an error report on standard error, and the question on
// the console where the key is typed, when standard input is one.
class RedirectedPresenter final : public PlainTextPresenter {
public:
    RedirectedPresenter() : PlainTextPresenter(stdout, stderr) {
        DWORD mode = 0;
        if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0) {
            console_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }

    ~RedirectedPresenter() override {
        if (console_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(console_);
        }
    }

    RedirectedPresenter(const RedirectedPresenter&) = delete;
    RedirectedPresenter& operator=(const RedirectedPresenter&) = delete;

private:
    void ShowOnTerminal(std::string_view fresh, std::string_view) override {
        if (console_ != INVALID_HANDLE_VALUE) {
            static_cast<void>(WriteToConsole(console_, fresh));
        }
    }

    HANDLE console_ = INVALID_HANDLE_VALUE;
};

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
    ConsoleState& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    state.output = output;
    state.output_mode = mode;
    state.output_code_page = ::GetConsoleOutputCP();
    state.output_changed = true;
    ::SetConsoleOutputCP(CP_UTF8);
    return ConsoleOutput::Sequences;
}

// One key at a time without echo: the console is in its own input mode
// whenever the program is not waiting for a key. Redirected input is read
// a byte at a time; its end is the end of input.
class ConsoleKeys : public KeySource {
public:
    std::optional<std::string> NextKey() override {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (input == nullptr || input == INVALID_HANDLE_VALUE) {
            return std::nullopt;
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
        std::optional<std::string> key = ReadConsoleKey(input);
        {
            const std::lock_guard<std::mutex> guard(state.lock);
            ::SetConsoleMode(input, mode);
            state.input_changed = false;
        }
        return key;
    }

private:
    static std::optional<std::string> ReadByte(HANDLE input) {
        char byte = 0;
        DWORD got = 0;
        if (::ReadFile(input, &byte, 1, &got, nullptr) == 0 || got != 1) {
            return std::nullopt;
        }
        return std::string(1, byte);
    }

    std::optional<std::string> ReadConsoleKey(HANDLE input) {
        for (;;) {
            INPUT_RECORD record{};
            DWORD got = 0;
            if (::ReadConsoleInputW(input, &record, 1, &got) == 0) {
                return std::nullopt;
            }
            if (got == 1 && record.EventType == KEY_EVENT) {
                if (std::optional<std::string> key = decoder_.Take(record.Event.KeyEvent)) {
                    return key;
                }
            }
        }
    }

    win32::KeyDecoder decoder_;
};

}  // namespace

ConsoleDevices OpenConsoleDevices() {
    ConsoleDevices devices;
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    switch (PrepareOutput(output)) {
    case ConsoleOutput::Sequences:
        devices.presenter = std::make_unique<ConsolePresenter>();
        break;
    case ConsoleOutput::PlainText:
        devices.presenter = std::make_unique<ConsolePlainPresenter>(output);
        break;
    case ConsoleOutput::None:
        devices.presenter = std::make_unique<RedirectedPresenter>();
        break;
    }
    devices.keys = std::make_unique<ConsoleKeys>();
    return devices;
}

bool InstallInterruptHandling() {
    return ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

InterruptHold::InterruptHold() {
    ++g_hold_depth;
}

InterruptHold::~InterruptHold() {
    --g_hold_depth;
}

// Console control events come on a thread of the system's own: no thread
// of the program needs to keep them away.
ThreadsWithoutInterrupts::ThreadsWithoutInterrupts() = default;
ThreadsWithoutInterrupts::~ThreadsWithoutInterrupts() = default;

std::optional<int> PendingInterrupt() {
    const int signal_number = g_pending_signal.load();
    if (signal_number == 0) {
        return std::nullopt;
    }
    return signal_number;
}

bool SessionEndingSoon() {
    const ULONGLONG since = g_session_end_ticks.load();
    return since != 0 && ::GetTickCount64() - since >= SessionEndGraceMilliseconds;
}

}  // namespace console
