// SPDX-License-Identifier: MIT
// The ANSI screen on a POSIX terminal: the restore bytes kept where the
// signal handlers can write them, and the drawing thread woken through a
// pipe, which a handler may write to.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "posix/presenters.h"
#include "posix/terminal_state.h"
#include "terminal_presenter.h"

namespace console::posix {

namespace {

std::string ErrorText(int error) {
    return std::strerror(error);
}

class PosixTerminalPresenter final : public TerminalPresenter {
public:
    explicit PosixTerminalPresenter(int terminal_rows) : TerminalPresenter(terminal_rows) {
        if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_pipe_[0] = wake_pipe_[1] = -1;
        }
        g_terminal.wake_fd = wake_pipe_[1];
    }

    ~PosixTerminalPresenter() override {
        StopDrawing();
        g_terminal.wake_fd = -1;
        for (const int fd : wake_pipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    PosixTerminalPresenter(const PosixTerminalPresenter&) = delete;
    PosixTerminalPresenter& operator=(const PosixTerminalPresenter&) = delete;

    void Finish(const Screen&) override {
        StopDrawing();
        bool modes_failed = false;
        bool screen_failed = false;
        RestoreTerminal(&modes_failed, &screen_failed);
        if (screen_failed) {
            write_errno_ = errno;
        } else if (modes_failed) {
            modes_errno_ = errno;
        }
        failure_ = FailureOf(LastDrawFailed() || screen_failed, write_errno_, modes_failed, modes_errno_);
    }

    [[nodiscard]] std::optional<std::string> OutputFailure() const override { return failure_; }

private:
    bool Write(std::string_view bytes) override {
        if (g_terminal.given_back.load()) {
            // Drawn again in full when the run continues.
            return true;
        }
        if (WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            return true;
        }
        write_errno_ = errno;
        return false;
    }

    void KeepRestore(std::string_view bytes) override {
        const int slot = g_terminal.restore_slot.load() == 0 ? 1 : 0;
        // The bytes are a colour reset, a cursor move and a cursor switch,
        // well inside a slot; the fortified copy into a slot-sized buffer
        // checks it all the same.
        char staged[sizeof g_terminal.restore[slot]] = {};
        std::memcpy(staged, bytes.data(), bytes.size());
        std::memcpy(g_terminal.restore[slot], staged, sizeof staged);
        g_terminal.restore_length[slot] = bytes.size();
        g_terminal.restore_slot = slot;
        g_terminal.drawn = true;
    }

    void WaitForWake(std::optional<Clock::time_point> deadline) override {
        if (wake_pipe_[0] < 0) {
            TerminalPresenter::WaitForWake(deadline);
            return;
        }
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd entry{wake_pipe_[0], POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) > 0) {
            char drained[64];
            while (::read(wake_pipe_[0], drained, sizeof drained) > 0) {
            }
        }
    }

    void Wake() override {
        if (wake_pipe_[1] < 0) {
            TerminalPresenter::Wake();
            return;
        }
        SendWake(wake_pipe_[1]);
    }

    bool TakeRedrawRequest() override { return g_terminal.redraw_wanted.exchange(false); }

    // Born with the interrupt signals blocked; Ctrl+Z and the continue are
    // the main thread's too, never met in the middle of a drawing.
    void OnDrawingThread() override {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }

    int wake_pipe_[2] = {-1, -1};
    int write_errno_ = 0;
    int modes_errno_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace

std::optional<std::string> FailureOf(bool screen_failed, int screen_errno, bool modes_failed, int modes_errno) {
    if (screen_failed) {
        return "the screen could not be written to standard output (" + ErrorText(screen_errno) + ")";
    }
    if (modes_failed) {
        return "the terminal's settings could not be put back (" + ErrorText(modes_errno) + ")";
    }
    return std::nullopt;
}

std::unique_ptr<Presenter> MakeTerminalPresenter(int terminal_rows) {
    return std::make_unique<PosixTerminalPresenter>(terminal_rows);
}

}  // namespace console::posix
