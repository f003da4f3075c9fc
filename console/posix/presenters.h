// SPDX-License-Identifier: MIT
// The presenters of the POSIX terminal: the ANSI screen on standard output
// when it is a terminal with room for it, else the plain form.
#ifndef TALVEK_CONSOLE_POSIX_PRESENTERS_H
#define TALVEK_CONSOLE_POSIX_PRESENTERS_H

#include <memory>
#include <optional>
#include <string>

#include "console/console.h"

namespace console::posix {

// terminal_rows: the height of the terminal on standard output.
[[nodiscard]] std::unique_ptr<Presenter> MakeTerminalPresenter(int terminal_rows);

// The final screen on standard output, the question on question_fd (the
// terminal where the key is typed, or -1; closed at the end when owned),
// and the first line of an error report on standard error when standard
// output is no terminal.
[[nodiscard]] std::unique_ptr<Presenter> MakePlainPresenter(int question_fd, bool owns_question_fd,
                                                            bool output_is_terminal);

// Where the run says what kept the terminal from showing the end.
[[nodiscard]] std::optional<std::string> FailureOf(bool screen_failed, int screen_errno, bool modes_failed,
                                                   int modes_errno);

}  // namespace console::posix

#endif
