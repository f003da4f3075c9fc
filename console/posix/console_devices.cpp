// SPDX-License-Identifier: MIT
// The console devices of a POSIX process: which presenter shows the screen
// (the ANSI screen, or the plain form for redirected output and small
// terminals), where the question goes, and the standard descriptors kept
// apart from the files that the run opens.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/devices.h"
#include "posix/presenters.h"
#include "posix/terminal_keys.h"
#include "posix/terminal_state.h"

namespace console {

namespace {

// The terminal's rows when it has room for the 80-column screen (24 rows
// keep it: the program's texts never reach row 25), else nothing. A
// terminal that gives no size is taken to have room.
std::optional<int> RowsWithRoom(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return Rows;
    }
    if (size.ws_col < Columns || size.ws_row < TextRows) {
        return std::nullopt;
    }
    return static_cast<int>(size.ws_row);
}

// The terminal where a key is typed, for the question when standard
// output goes elsewhere: standard input's terminal opened for writing by
// its name, else standard input itself.
int QuestionTerminal(bool& owned) {
    owned = false;
    if (::isatty(STDIN_FILENO) == 0) {
        return -1;
    }
    if (const char* name = ::ttyname(STDIN_FILENO)) {
        const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            owned = true;
            return fd;
        }
    }
    return STDIN_FILENO;
}

}  // namespace

bool ReserveStandardDescriptors() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lower ones are open, so the open takes this number. Open the
        // other way round, so that a read of the input or a write of the
        // output fails as it did on the closed one.
        const int opened =
            fd == STDIN_FILENO ? ::open("/dev/null", O_WRONLY | O_NOCTTY) : ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened != fd) {
            return false;
        }
    }
    return true;
}

ConsoleDevices OpenConsoleDevices() {
    posix::TakeTerminalModes();
    ConsoleDevices devices;
    const bool output_is_terminal = ::isatty(STDOUT_FILENO) != 0;
    const std::optional<int> rows = output_is_terminal ? RowsWithRoom(STDOUT_FILENO) : std::nullopt;
    if (rows) {
        devices.presenter = posix::MakeTerminalPresenter(*rows);
    } else if (output_is_terminal) {
        devices.presenter = posix::MakePlainPresenter(STDOUT_FILENO, false, true);
    } else {
        bool owned = false;
        const int question_fd = QuestionTerminal(owned);
        devices.presenter = posix::MakePlainPresenter(question_fd, owned, false);
    }
    devices.keys = std::make_unique<posix::TerminalKeys>();
    return devices;
}

}  // namespace console
