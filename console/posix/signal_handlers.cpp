// SPDX-License-Identifier: MIT
// The POSIX signal handlers: interrupt signals that are held during a hold
// and otherwise give the terminal back and end the run as the signal would,
// job control (Ctrl+Z and fg) that gives the terminal back before the stop
// and takes it again on continuing, and a last word when memory runs out.
#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "console/interrupts.h"
#include "held_interrupts.h"
#include "posix/terminal_state.h"

namespace console {

namespace {

using posix::g_terminal;

// The signals that are held: every list of them below is built from this one.
constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

sigset_t InterruptSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : InterruptSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

void OnInterrupt(int signal_number) {
    if (HoldInterrupt(signal_number)) {
        return;
    }
    const int saved_errno = errno;
    g_terminal.given_back = true;
    posix::RestoreTerminal();
    // End the way the signal would have ended us, so the shell sees it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

// Memory so short that not even a bad_alloc can be thrown ends in
// std::terminate with no exception at all, before the run has changed
// anything. That, and a bad_alloc that escaped, end with a report and the
// failure status; anything else still aborts, with the terminal given back.
[[noreturn]] void OnTerminate() {
    const std::type_info* current = abi::__cxa_current_exception_type();
    posix::RestoreTerminal();
    if (current == nullptr || *current == typeid(std::bad_alloc)) {
        constexpr char Report[] = "RUNTIME ERROR: Insufficient memory.\n";
        static_cast<void>(posix::WriteAll(STDERR_FILENO, Report, sizeof Report - 1));
        ::_exit(1);
    }
    std::abort();
}

// After a stop (or a continue sent from outside): the program's modes on
// the terminal again and the whole screen drawn again, since the shell had
// the terminal meanwhile. Keys typed before the question shows again do
// not answer it.
void TakeTerminalAgain() {
    g_terminal.given_back = false;
    const int wanted = g_terminal.wanted.load();
    if (wanted != posix::NoModes) {
        const posix::TypedAhead typed_ahead =
            wanted == posix::KeyModes ? posix::TypedAhead::Discarded : posix::TypedAhead::Kept;
        static_cast<void>(posix::ApplyModes(static_cast<posix::Modes>(wanted), typed_ahead));
    }
    if (g_terminal.drawn.load()) {
        g_terminal.redraw_wanted = true;
        const int wake_fd = g_terminal.wake_fd.load();
        if (wake_fd >= 0) {
            posix::SendWake(wake_fd);
        }
    }
    const int question_fd = g_terminal.question_fd.load();
    if (g_terminal.awaiting_key.load() && question_fd >= 0) {
        static_cast<void>(posix::WriteAll(question_fd, g_terminal.question, g_terminal.question_length.load()));
    }
}

// Ctrl+Z: the terminal's modes, colours and cursor back, then the stop the
// signal asks for; the run goes on where it was when it is continued.
void OnStop(int signal_number) {
    const int saved_errno = errno;
    g_terminal.given_back = true;
    static_cast<void>(posix::GiveModesBack());
    if (g_terminal.drawn.load()) {
        static_cast<void>(posix::WriteRestoreBytes());
    }
    struct sigaction stop {};
    struct sigaction ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(signal_number, &stop, &ours);
    sigset_t this_signal;
    sigset_t before;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &this_signal, &before);
    ::raise(signal_number);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(signal_number, &ours, nullptr);
    // Continued: the continue's own handler, held back until now, takes the
    // terminal again. A process group that no shell controls is not
    // stopped at all, and no continue follows.
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) {
        TakeTerminalAgain();
    }
    errno = saved_errno;
}

void OnContinue(int) {
    const int saved_errno = errno;
    TakeTerminalAgain();
    errno = saved_errno;
}

}  // namespace

bool InstallInterruptHandling() {
    bool installed = true;
    // A closed pipe or a refused write is reported, not a cause of death.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed = ::sigaction(SIGPIPE, &ignore, nullptr) == 0 && installed;
    struct sigaction action {};
    action.sa_mask = InterruptSignalSet();
    action.sa_flags = SA_RESTART;
    const auto install = [&installed, &action](int signal_number, void (*handler)(int)) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) != 0) {
            installed = false;
            return;
        }
        // A signal ignored by whoever started the program (nohup, a
        // background job of a script) stays ignored.
        if (before.sa_handler == SIG_IGN) {
            return;
        }
        action.sa_handler = handler;
        installed = ::sigaction(signal_number, &action, nullptr) == 0 && installed;
    };
    for (const int signal_number : InterruptSignals) {
        install(signal_number, OnInterrupt);
    }
    // The continue waits until the stop has given the terminal back.
    sigaddset(&action.sa_mask, SIGCONT);
    install(SIGTSTP, OnStop);
    sigdelset(&action.sa_mask, SIGCONT);
    install(SIGCONT, OnContinue);
    // A write beyond the file size limit then fails with EFBIG, and is
    // reported as any failed write, instead of killing the run silently.
    installed = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0 && installed;
    std::set_terminate(OnTerminate);
    return installed;
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8, "ThreadsWithoutInterrupts keeps a sigset_t");

ThreadsWithoutInterrupts::ThreadsWithoutInterrupts() {
    const sigset_t interrupts = InterruptSignalSet();
    // Fails only for a bad argument: the call cannot fail here.
    static_cast<void>(pthread_sigmask(SIG_BLOCK, &interrupts, reinterpret_cast<sigset_t*>(saved_mask_)));
}

ThreadsWithoutInterrupts::~ThreadsWithoutInterrupts() {
    static_cast<void>(pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_mask_), nullptr));
}

bool SessionEndingSoon() {
    return false;
}

}  // namespace console
