// SPDX-License-Identifier: MIT
// The Windows console's presenters.
#include "win32/console_presenters.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "terminal_presenter.h"
#include "win32/console_state.h"

namespace console::win32 {

namespace {

// The terminal presenter on the console's output, switched to virtual
// terminal processing and UTF-8 for the run.
class ConsolePresenter final : public TerminalPresenter {
public:
    // Stops the drawing here because, once the base destructor runs, virtual calls no longer reach
    // this class's Write and KeepRestore.
    ~ConsolePresenter() override { StopDrawing(); }

    // Drawing stops before the lock is taken: Write and KeepRestore lock the same mutex, which is
    // not recursive. The failure text is built last, so that it covers both the draws and the
    // restore.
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
        // Once the control handler has given the console back, the bytes are dropped and success
        // is reported, so the ending is not taken for a failed draw.
        if (state.ended) {
            return true;
        }
        // The lock is held until all bytes are out, so a restore on the handler's thread cannot
        // land in the middle of a sequence.
        if (!WriteAll(state.output, bytes)) {
            failed_error_ = ::GetLastError();
            return false;
        }
        return true;
    }

    // Stores the bytes and the flag under one lock, as RestoreConsole writes the bytes only when
    // drawn is set. The string keeps its own copy of them.
    void KeepRestore(std::string_view bytes) override {
        ConsoleState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        state.restore = bytes;
        state.drawn = true;
    }

    // 0 stands for no error so far; Finish treats any other value as a failure.
    DWORD failed_error_ = 0;
    std::optional<std::string> failure_;
};

// The plain text form on a console that would show sequences as text: the
// screen so far before a key is awaited, and at the end what the console
// does not show yet.
class ConsolePlainPresenter final : public PlainTextPresenter {
public:
    // The handle is borrowed: it must outlive the presenter, which does not close it.
    explicit ConsolePlainPresenter(HANDLE output) : PlainTextPresenter(stdout), output_(output) {}

private:
    std::optional<std::string> WriteFinal(std::string_view text) override {
        if (WriteToConsole(output_, text)) {
            return std::nullopt;
        }
        return "the screen could not be written to standard output (" + SystemErrorText(::GetLastError()) + ")";
    }

    // The result is dropped here, while a failure of the final text is reported through
    // WriteFinal.
    void ShowOnTerminal(std::string_view fresh, std::string_view) override {
        static_cast<void>(WriteToConsole(output_, fresh));
    }

    // True because WriteFinal and ShowOnTerminal write to the same console.
    bool FinalFollowsTerminal() const override { return true; }

    HANDLE output_;
};

// Keeps a console handle of its own beside the redirected output, so that fresh text can still
// reach the person typing.
class RedirectedPresenter final : public PlainTextPresenter {
public:
    RedirectedPresenter() : PlainTextPresenter(stdout, stderr) {
        DWORD mode = 0;
        // The call succeeds for a console handle alone, so it serves as the test; the mode itself
        // is not used.
        if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0) {
            // CONOUT$ opens the console's screen even though standard output leads elsewhere. A
            // failed open gives INVALID_HANDLE_VALUE, the same as the field's default, so the
            // later checks cover both cases.
            console_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }

    ~RedirectedPresenter() override {
        if (console_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(console_);
        }
    }

    // A copy would close the same handle a second time.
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

}  // namespace

// Takes no handle because Write uses State().output, which must be set before the first draw.
std::unique_ptr<Presenter> MakeSequencePresenter() {
    return std::make_unique<ConsolePresenter>();
}

std::unique_ptr<Presenter> MakeConsolePlainPresenter(HANDLE output) {
    return std::make_unique<ConsolePlainPresenter>(output);
}

std::unique_ptr<Presenter> MakeRedirectedPresenter() {
    return std::make_unique<RedirectedPresenter>();
}

}  // namespace console::win32
