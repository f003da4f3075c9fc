// SPDX-License-Identifier: MIT
// The POSIX terminal: ANSI output of the screen model, single keys read raw
// through termios, echo off for the whole run, interrupt signals that
// always give the terminal back, and job control (Ctrl+Z and fg) that gives
// it back before the stop and takes it again on continuing.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <typeinfo>

#include "console/cp437.h"
#include "console/devices.h"
#include "console/interrupts.h"
#include "terminal_presenter.h"

namespace console {

namespace {

enum Modes : int { NoModes = 0, RunModes = 1, KeyModes = 2 };

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the signal handlers need lock-free flags");

// State that the signal handlers read: they may only use what was prepared
// here, with write(), tcsetattr() and the like.
struct TerminalState {
    // The terminal whose modes the run changes (standard input, else
    // standard output), or -1; the three mode sets are filled before any
    // handler can use them and never change afterwards.
    int mode_fd = -1;
    termios saved{};
    termios run{};
    termios key{};
    // Which of ours the terminal should hold while the program has it, and
    // whether they are on it now.
    std::atomic<int> wanted{NoModes};
    std::atomic<bool> applied{false};

    // The bytes that give the screen back: colours reset, cursor shown and
    // placed below what the program drew. Two slots, so that a handler
    // always reads a whole one while the other is rewritten.
    char restore[2][64] = {};
    std::size_t restore_length[2] = {};
    std::atomic<int> restore_slot{-1};
    std::atomic<bool> drawn{false};

    // Set when the process continues after a stop: the terminal presenter
    // draws the whole screen again, woken through this pipe.
    std::atomic<bool> redraw_wanted{false};
    // Set while a handler has given the terminal back (for a stop, or for
    // good): the drawing thread then draws nothing over what the handler
    // left, and the whole screen is drawn again on continuing.
    std::atomic<bool> given_back{false};
    std::atomic<int> wake_fd{-1};

    // The plain form's question, written again when the process continues
    // while it waits for the key.
    char question[16384] = {};
    std::atomic<std::size_t> question_length{0};
    std::atomic<int> question_fd{-1};
    std::atomic<bool> awaiting_key{false};
};

TerminalState g_terminal;

// Lock-free, so that a handler may read and write them whatever thread it
// interrupts.
std::atomic<int> g_hold_depth{0};
std::atomic<int> g_pending_signal{0};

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

// Writes everything, waiting where the descriptor is non-blocking. Returns
// false with errno set when the rest cannot be written. Async-signal-safe.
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

bool InForeground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group >= 0 && group == ::getpgrp();
}

// Sets one of the mode sets, retrying an interrupted call. SIGTTOU stays
// blocked meanwhile, so that a run moved to the background is not stopped
// by giving the terminal back. Async-signal-safe.
bool SetModes(const termios& modes) {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    int result = 0;
    do {
        result = ::tcsetattr(g_terminal.mode_fd, TCSANOW, &modes);
    } while (result != 0 && errno == EINTR);
    const int saved_errno = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved_errno;
    return result == 0;
}

// Puts one of the program's mode sets on the terminal, and remembers it as
// the one to hold. A terminal of which the run is not in the foreground is
// left alone until the run is continued there.
bool ApplyModes(Modes which) {
    g_terminal.wanted = which;
    if (g_terminal.mode_fd < 0 || !InForeground(g_terminal.mode_fd)) {
        return false;
    }
    const bool set = SetModes(which == KeyModes ? g_terminal.key : g_terminal.run);
    g_terminal.applied = set;
    return set;
}

// The terminal's own modes back. Async-signal-safe. False when they could
// not be put back.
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

// Everything back as the program found it, for good. Async-signal-safe.
// Sets *modes_failed and *screen_failed (when given) to what failed.
void RestoreTerminal(bool* modes_failed = nullptr, bool* screen_failed = nullptr) {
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

void OnInterrupt(int signal_number) {
    if (g_hold_depth.load() > 0) {
        int none = 0;
        static_cast<void>(g_pending_signal.compare_exchange_strong(none, signal_number));
        return;
    }
    const int saved_errno = errno;
    g_terminal.given_back = true;
    RestoreTerminal();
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
    RestoreTerminal();
    if (current == nullptr || *current == typeid(std::bad_alloc)) {
        constexpr char Report[] = "RUNTIME ERROR: Insufficient memory.\n";
        static_cast<void>(WriteAll(STDERR_FILENO, Report, sizeof Report - 1));
        ::_exit(1);
    }
    std::abort();
}

// Wakes the drawing thread through its pipe. A full pipe has a wake-up in
// it already, so the result tells nothing. Async-signal-safe.
void SendWake(int wake_fd) {
    if (::write(wake_fd, "w", 1) < 0) {
    }
}

// After a stop (or a continue sent from outside): the program's modes on
// the terminal again and the whole screen drawn again, since the shell had
// the terminal meanwhile. Async-signal-safe.
void TakeTerminalAgain() {
    g_terminal.given_back = false;
    const int wanted = g_terminal.wanted.load();
    if (wanted != NoModes) {
        static_cast<void>(ApplyModes(static_cast<Modes>(wanted)));
    }
    if (g_terminal.drawn.load()) {
        g_terminal.redraw_wanted = true;
        const int wake_fd = g_terminal.wake_fd.load();
        if (wake_fd >= 0) {
            SendWake(wake_fd);
        }
    }
    const int question_fd = g_terminal.question_fd.load();
    if (g_terminal.awaiting_key.load() && question_fd >= 0) {
        static_cast<void>(WriteAll(question_fd, g_terminal.question, g_terminal.question_length.load()));
    }
}

// Ctrl+Z: the terminal's modes, colours and cursor back, then the stop the
// signal asks for; the run goes on where it was when it is continued.
void OnStop(int signal_number) {
    const int saved_errno = errno;
    g_terminal.given_back = true;
    static_cast<void>(GiveModesBack());
    if (g_terminal.drawn.load()) {
        static_cast<void>(WriteRestoreBytes());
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

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Where the run says what kept the terminal from showing the end.
std::optional<std::string> FailureOf(bool screen_failed, int screen_errno, bool modes_failed, int modes_errno) {
    if (screen_failed) {
        return "the screen could not be written to standard output (" + ErrorText(screen_errno) + ")";
    }
    if (modes_failed) {
        return "the terminal's settings could not be put back (" + ErrorText(modes_errno) + ")";
    }
    return std::nullopt;
}

// The terminal presenter on standard output; the restore bytes are kept
// where the signal handlers can write them, and its drawing thread is woken
// through a pipe, which a handler may write to.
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

// The plain form on POSIX: the final screen on standard output, the
// question on the terminal where the key is typed, and the first line of
// an error report on standard error when standard output is no terminal.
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

// The DOS scan codes of the keys that a terminal sends as sequences.
std::optional<std::uint8_t> ScanCodeOf(std::string_view sequence) {
    struct Entry {
        std::string_view sequence;
        std::uint8_t scan;
    };
    static constexpr Entry Table[] = {
        {"[A", 72},    {"[B", 80},    {"[C", 77},   {"[D", 75},   {"[H", 71},   {"[F", 79},
        {"OH", 71},    {"OF", 79},    {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},
        {"[1~", 71},   {"[7~", 71},   {"[2~", 82},  {"[3~", 83},  {"[4~", 79},  {"[8~", 79},
        {"[5~", 73},   {"[6~", 81},   {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62},
        {"[15~", 63},  {"[17~", 64},  {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
        {"[23~", 133}, {"[24~", 134}, {"OA", 72},   {"OB", 80},   {"OC", 77},   {"OD", 75},
    };
    for (const Entry& entry : Table) {
        if (entry.sequence == sequence) {
            return entry.scan;
        }
    }
    return std::nullopt;
}

// One key at a time without echo: raw mode while waiting, the run's own
// modes (echo off) the rest of the time.
class TerminalKeys : public KeySource {
public:
    std::optional<std::string> NextKey() override {
        if (::isatty(STDIN_FILENO) == 0) {
            const std::optional<std::uint8_t> byte = ReadByte(-1);
            if (!byte) {
                return std::nullopt;
            }
            return std::string(1, static_cast<char>(*byte));
        }
        g_terminal.awaiting_key = true;
        // A terminal that refuses raw mode still gives its keys, a line at
        // a time.
        static_cast<void>(ApplyModes(KeyModes));
        std::optional<std::string> key = ReadTerminalKey();
        g_terminal.awaiting_key = false;
        static_cast<void>(ApplyModes(RunModes));
        return key;
    }

private:
    // A byte from standard input; timeout_ms -1 waits for ever.
    static std::optional<std::uint8_t> ReadByte(int timeout_ms) {
        if (timeout_ms >= 0) {
            pollfd poll_entry{STDIN_FILENO, POLLIN, 0};
            if (::poll(&poll_entry, 1, timeout_ms) <= 0) {
                return std::nullopt;
            }
        }
        for (;;) {
            std::uint8_t byte = 0;
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got == 1) {
                return byte;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
    }

    static std::optional<std::string> ReadTerminalKey() {
        const std::optional<std::uint8_t> first = ReadByte(-1);
        if (!first) {
            return std::nullopt;
        }
        if (*first == 0x1B) {
            return ReadEscape();
        }
        if (*first >= 0xC0) {
            return ReadUtf8(*first);
        }
        return std::string(1, static_cast<char>(*first));
    }

    // A lone Escape is the key itself; a sequence is a cursor or function key.
    static std::string ReadEscape() {
        std::string sequence;
        while (sequence.size() < 8) {
            const std::optional<std::uint8_t> next = ReadByte(sequence.empty() ? 30 : 10);
            if (!next) {
                break;
            }
            sequence += static_cast<char>(*next);
            const bool introducer = sequence.size() == 1 && (*next == '[' || *next == 'O');
            if (!introducer && sequence.size() > 1 && *next >= 0x40 && *next <= 0x7E) {
                break;
            }
            if (!introducer && sequence.size() == 1) {
                break;
            }
        }
        if (sequence.empty()) {
            return std::string(1, '\x1b');
        }
        if (const std::optional<std::uint8_t> scan = ScanCodeOf(sequence)) {
            return std::string{'\0', static_cast<char>(*scan)};
        }
        // An unknown sequence: give the Escape and drop the rest, so that
        // its bytes are not taken for typed answers.
        return std::string(1, '\x1b');
    }

    // A character typed in the user's locale, in code page 437 if it has a form there.
    static std::string ReadUtf8(std::uint8_t lead) {
        std::string bytes(1, static_cast<char>(lead));
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        while (bytes.size() < length) {
            const std::optional<std::uint8_t> next = ReadByte(10);
            if (!next) {
                break;
            }
            bytes += static_cast<char>(*next);
        }
        const std::string converted = FromLocaleText(bytes);
        return converted.size() == 1 ? converted : std::string(1, static_cast<char>(lead));
    }
};

// Takes the terminal for the run: echo off from here to the end, so that
// keys typed ahead and ^C leave no trace on the screen; raw mode only while
// a key is awaited. Signals stay on, so Ctrl+C and Ctrl+Z still act.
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

ConsoleDevices OpenConsoleDevices() {
    TakeTerminalModes();
    ConsoleDevices devices;
    const bool output_is_terminal = ::isatty(STDOUT_FILENO) != 0;
    const std::optional<int> rows = output_is_terminal ? RowsWithRoom(STDOUT_FILENO) : std::nullopt;
    if (rows) {
        devices.presenter = std::make_unique<PosixTerminalPresenter>(*rows);
    } else if (output_is_terminal) {
        devices.presenter = std::make_unique<PosixPlainPresenter>(STDOUT_FILENO, false, true);
    } else {
        bool owned = false;
        const int question_fd = QuestionTerminal(owned);
        devices.presenter = std::make_unique<PosixPlainPresenter>(question_fd, owned, false);
    }
    devices.keys = std::make_unique<TerminalKeys>();
    return devices;
}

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

InterruptHold::InterruptHold() {
    ++g_hold_depth;
}

InterruptHold::~InterruptHold() {
    --g_hold_depth;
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

std::optional<int> PendingInterrupt() {
    const int signal_number = g_pending_signal.load();
    if (signal_number == 0) {
        return std::nullopt;
    }
    return signal_number;
}

bool SessionEndingSoon() {
    return false;
}

}  // namespace console
