// SPDX-License-Identifier: MIT
// The plain form on POSIX: the final screen on standard output, the
// question on the terminal where the key is typed, and the first line of
// an error report on standard error when standard output is no terminal.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/devices.h"
#include "posix/presenters.h"
#include "posix/terminal_state.h"

namespace console::posix {

namespace {

class PosixPlainPresenter final : public PlainTextPresenter {
public:
    PosixPlainPresenter(int terminal_fd, bool owns_terminal_fd, bool output_is_terminal)
        : PlainTextPresenter(stdout),
          terminal_fd_(terminal_fd),
          owns_terminal_fd_(owns_terminal_fd),
          output_is_terminal_(output_is_terminal) {
        g_terminal.question_fd = terminal_fd_;
    }

    ~PosixPlainPresenter() override {
        g_terminal.question_fd = -1;
        if (owns_terminal_fd_) {
            ::close(terminal_fd_);
        }
    }

    PosixPlainPresenter(const PosixPlainPresenter&) = delete;
    PosixPlainPresenter& operator=(const PosixPlainPresenter&) = delete;

    void Finish(const Screen& screen) override {
        PlainTextPresenter::Finish(screen);
        bool modes_failed = false;
        RestoreTerminal(&modes_failed);
        if (modes_failed && !PlainTextPresenter::OutputFailure()) {
            modes_failure_ = FailureOf(false, 0, true, errno);
        }
    }

    [[nodiscard]] std::optional<std::string> OutputFailure() const override {
        if (std::optional<std::string> failure = PlainTextPresenter::OutputFailure()) {
            return failure;
        }
        return modes_failure_;
    }

private:
    std::optional<std::string> WriteFinal(std::string_view text) override {
        if (WriteAll(STDOUT_FILENO, text.data(), text.size())) {
            return std::nullopt;
        }
        return FailureOf(true, errno, false, 0);
    }

    void ShowOnTerminal(std::string_view fresh, std::string_view whole) override {
        if (terminal_fd_ < 0) {
            return;
        }
        // Kept for a continue after Ctrl+Z, which shows the question again.
        g_terminal.question_length = 0;
        const std::size_t length = std::min(whole.size(), sizeof g_terminal.question);
        std::memcpy(g_terminal.question, whole.data(), length);
        g_terminal.question_length = length;
        // The person will see the question or nothing; nobody else is told.
        static_cast<void>(WriteAll(terminal_fd_, fresh.data(), fresh.size()));
    }

    void WriteErrorLine(std::string_view text) override {
        if (!output_is_terminal_) {
            static_cast<void>(WriteAll(STDERR_FILENO, text.data(), text.size()));
        }
    }

    bool FinalFollowsTerminal() const override { return output_is_terminal_; }

    int terminal_fd_;
    bool owns_terminal_fd_;
    bool output_is_terminal_;
    std::optional<std::string> modes_failure_;
};

}  // namespace

std::unique_ptr<Presenter> MakePlainPresenter(int question_fd, bool owns_question_fd, bool output_is_terminal) {
    return std::make_unique<PosixPlainPresenter>(question_fd, owns_question_fd, output_is_terminal);
}

}  // namespace console::posix
