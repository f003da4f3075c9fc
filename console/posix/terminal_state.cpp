// SPDX-License-Identifier: MIT
// The POSIX terminal's modes for the run and the way it is given back.
#include "posix/terminal_state.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace console::posix {

TerminalState g_terminal;

namespace {

bool InForeground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group >= 0 && group == ::getpgrp();
}

// Runs a call on the terminal with SIGTTOU blocked, so that a run moved to
// the background is not stopped by giving the terminal back, retrying an
// interrupted call.
template <typename Call>
bool WithoutStopOnOutput(Call call) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    int result = 0;
    do {
        result = call();
    } while (result != 0 && errno == EINTR);
    const int saved_errno = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved_errno;
    return result == 0;
}

// Sets one of the mode sets; with the typed-ahead keys discarded in the
// same call, so that no key typed after the switch is lost.
bool SetModes(const termios& modes, TypedAhead typed_ahead = TypedAhead::Kept) {
    const int action = typed_ahead == TypedAhead::Discarded ? TCSAFLUSH : TCSANOW;
    return WithoutStopOnOutput([&modes, action] { return ::tcsetattr(g_terminal.mode_fd, action, &modes); });
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd entry{fd, POLLOUT, 0};
                static_cast<void>(::poll(&entry, 1, -1));
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void SendWake(int wake_fd) {
    if (::write(wake_fd, "w", 1) < 0) {
    }
}

void TakeTerminalModes() {
    const int fd = ::isatty(STDIN_FILENO) != 0 ? STDIN_FILENO : (::isatty(STDOUT_FILENO) != 0 ? STDOUT_FILENO : -1);
    if (fd < 0 || ::tcgetattr(fd, &g_terminal.saved) != 0) {
        return;
    }
    g_terminal.mode_fd = fd;
    g_terminal.run = g_terminal.saved;
    g_terminal.run.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    g_terminal.key = g_terminal.run;
    g_terminal.key.c_lflag &= ~static_cast<tcflag_t>(ICANON | IEXTEN);
    g_terminal.key.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    g_terminal.key.c_cc[VMIN] = 1;
    g_terminal.key.c_cc[VTIME] = 0;
    // Not taken (another program has the terminal, or it refuses): the run
    // goes on with the terminal as it is.
    static_cast<void>(ApplyModes(RunModes));
}

bool ApplyModes(Modes which, TypedAhead typed_ahead) {
    g_terminal.wanted = which;
    if (g_terminal.mode_fd < 0 || !InForeground(g_terminal.mode_fd)) {
        return false;
    }
    const bool set = SetModes(which == KeyModes ? g_terminal.key : g_terminal.run, typed_ahead);
    g_terminal.applied = set;
    if (!set && typed_ahead == TypedAhead::Discarded) {
        // A terminal that refuses the modes still gives its keys, a line at
        // a time: the keys typed before are dropped all the same.
        static_cast<void>(WithoutStopOnOutput([] { return ::tcflush(g_terminal.mode_fd, TCIFLUSH); }));
    }
    return set;
}

bool GiveModesBack() {
    if (!g_terminal.applied.exchange(false)) {
        return true;
    }
    return SetModes(g_terminal.saved);
}

bool WriteRestoreBytes() {
    const int slot = g_terminal.restore_slot.load();
    if (slot < 0) {
        return true;
    }
    return WriteAll(STDOUT_FILENO, g_terminal.restore[slot], g_terminal.restore_length[slot]);
}

void RestoreTerminal(bool* modes_failed, bool* screen_failed) {
    g_terminal.wanted = NoModes;
    const bool modes_back = GiveModesBack();
    bool screen_back = true;
    if (g_terminal.drawn.exchange(false)) {
        screen_back = WriteRestoreBytes();
    }
    if (modes_failed != nullptr) {
        *modes_failed = !modes_back;
    }
    if (screen_failed != nullptr) {
        *screen_failed = !screen_back;
    }
}

}  // namespace console::posix
