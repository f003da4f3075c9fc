// SPDX-License-Identifier: MIT
// The POSIX terminal: ANSI output of the screen model, raw single-key input
// through termios, and interrupt signals that always give the terminal back.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cxxabi.h>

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

// State that a signal handler reads: it may only use what was prepared here.
struct TerminalState {
    volatile sig_atomic_t raw_active = 0;
    termios saved{};
    // The bytes that give the terminal back: colours reset, cursor shown and
    // placed below what the program drew. Written only outside handlers.
    char restore[64] = "";
    volatile sig_atomic_t restore_length = 0;
    volatile sig_atomic_t drawn = 0;
};

TerminalState g_terminal;

volatile sig_atomic_t g_hold_depth = 0;
volatile sig_atomic_t g_pending_signal = 0;

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Async-signal-safe: only write(), tcsetattr() and prepared bytes.
void RestoreTerminal() {
    if (g_terminal.raw_active != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal.saved);
        g_terminal.raw_active = 0;
    }
    if (g_terminal.drawn != 0) {
        WriteAll(STDOUT_FILENO, g_terminal.restore, static_cast<std::size_t>(g_terminal.restore_length));
        g_terminal.drawn = 0;
    }
}

void OnInterrupt(int signal_number) {
    if (g_hold_depth > 0) {
        if (g_pending_signal == 0) {
            g_pending_signal = signal_number;
        }
        return;
    }
    const int saved_errno = errno;
    RestoreTerminal();
    // End the way the signal would have ended us, so the shell sees it.
    std::signal(signal_number, SIG_DFL);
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
        WriteAll(STDERR_FILENO, Report, sizeof Report - 1);
        ::_exit(1);
    }
    std::abort();
}

// The terminal presenter on standard output; the restore bytes are kept
// where the signal handler can write them.
class PosixTerminalPresenter final : public TerminalPresenter {
public:
    void Finish(const Screen&) override { RestoreTerminal(); }

private:
    void Write(std::string_view bytes) override { WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()); }

    void KeepRestore(std::string_view bytes) override {
        g_terminal.drawn = 0;
        std::memcpy(g_terminal.restore, bytes.data(), bytes.size());
        g_terminal.restore_length = static_cast<sig_atomic_t>(bytes.size());
        g_terminal.drawn = 1;
    }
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

// One key at a time without echo: raw mode only while waiting, so that the
// terminal is in its own state whenever the program is not reading a key.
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
        termios saved{};
        if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
            return std::nullopt;
        }
        termios raw = saved;
        // Signals stay on, so Ctrl+C at the prompt ends the run untouched.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_terminal.saved = saved;
        g_terminal.raw_active = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        std::optional<std::string> key = ReadTerminalKey();
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        g_terminal.raw_active = 0;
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

}  // namespace

ConsoleDevices OpenConsoleDevices() {
    ConsoleDevices devices;
    if (::isatty(STDOUT_FILENO) != 0) {
        devices.presenter = std::make_unique<PosixTerminalPresenter>();
    } else {
        devices.presenter = std::make_unique<PlainTextPresenter>(stdout);
    }
    devices.keys = std::make_unique<TerminalKeys>();
    return devices;
}

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : InterruptSignals) {
        ::sigaction(signal_number, &action, nullptr);
    }
    // A write beyond the file size limit then fails with EFBIG, and is
    // reported as any failed write, instead of killing the run silently.
    std::signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(OnTerminate);
}

InterruptHold::InterruptHold() {
    g_hold_depth = g_hold_depth + 1;
}

InterruptHold::~InterruptHold() {
    g_hold_depth = g_hold_depth - 1;
}

std::optional<int> PendingInterrupt() {
    if (g_pending_signal == 0) {
        return std::nullopt;
    }
    return static_cast<int>(g_pending_signal);
}

bool SessionEndingSoon() {
    return false;
}

}  // namespace console
