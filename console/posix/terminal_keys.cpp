// SPDX-License-Identifier: MIT
// Key decoding on POSIX: escape sequences into DOS scan codes, a character
// typed in the user's locale into code page 437, and the end of input told
// from a read that failed.
#include "posix/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/cp437.h"
#include "posix/terminal_state.h"

namespace console::posix {

namespace {

// What one read of a byte gave.
struct ByteRead {
    enum class Outcome : std::uint8_t { Byte, EndOfInput, Failed, TimedOut };
    Outcome outcome = Outcome::EndOfInput;
    std::uint8_t byte = 0;
};

// A byte from standard input; timeout_ms -1 waits for ever. Input that was
// left non-blocking by another program is waited for, not taken as ended.
ByteRead ReadByte(int timeout_ms) {
    if (timeout_ms >= 0) {
        pollfd poll_entry{STDIN_FILENO, POLLIN, 0};
        if (::poll(&poll_entry, 1, timeout_ms) <= 0) {
            return {ByteRead::Outcome::TimedOut};
        }
    }
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return {ByteRead::Outcome::Byte, byte};
        }
        if (got == 0) {
            return {ByteRead::Outcome::EndOfInput};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd poll_entry{STDIN_FILENO, POLLIN, 0};
            static_cast<void>(::poll(&poll_entry, 1, -1));
            continue;
        }
        return {ByteRead::Outcome::Failed};
    }
}

// The next byte of a sequence already begun, if it comes within the time.
std::optional<std::uint8_t> FollowingByte(int timeout_ms) {
    const ByteRead read = ReadByte(timeout_ms);
    if (read.outcome != ByteRead::Outcome::Byte) {
        return std::nullopt;
    }
    return read.byte;
}

// A lone Escape is the key itself; a sequence is a cursor or function key.
std::string ReadEscape() {
    std::string sequence;
    while (sequence.size() < 8) {
        const std::optional<std::uint8_t> next = FollowingByte(sequence.empty() ? 30 : 10);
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
std::string ReadUtf8(std::uint8_t lead) {
    std::string bytes(1, static_cast<char>(lead));
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    while (bytes.size() < length) {
        const std::optional<std::uint8_t> next = FollowingByte(10);
        if (!next) {
            break;
        }
        bytes += static_cast<char>(*next);
    }
    const std::string converted = FromLocaleText(bytes);
    return converted.size() == 1 ? converted : std::string(1, static_cast<char>(lead));
}

KeyRead ReadTerminalKey() {
    const ByteRead first = ReadByte(-1);
    if (first.outcome == ByteRead::Outcome::Failed) {
        return KeyRead::Failed();
    }
    if (first.outcome != ByteRead::Outcome::Byte) {
        return std::nullopt;
    }
    if (first.byte == 0x1B) {
        return ReadEscape();
    }
    if (first.byte >= 0xC0) {
        return ReadUtf8(first.byte);
    }
    return std::string(1, static_cast<char>(first.byte));
}

}  // namespace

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

KeyRead TerminalKeys::NextKey() {
    const bool discard = discard_typed_ahead_;
    discard_typed_ahead_ = false;
    if (::isatty(STDIN_FILENO) == 0) {
        // A pipe or a file gives its answer as it comes.
        const ByteRead read = ReadByte(-1);
        if (read.outcome == ByteRead::Outcome::Failed) {
            return KeyRead::Failed();
        }
        if (read.outcome != ByteRead::Outcome::Byte) {
            return std::nullopt;
        }
        return std::string(1, static_cast<char>(read.byte));
    }
    g_terminal.awaiting_key = true;
    // A terminal that refuses raw mode still gives its keys, a line at a
    // time. Keys typed before the wait are dropped in the same call that
    // sets raw mode, so that none typed after it is lost.
    static_cast<void>(ApplyModes(KeyModes, discard ? TypedAhead::Discarded : TypedAhead::Kept));
    KeyRead key = ReadTerminalKey();
    g_terminal.awaiting_key = false;
    static_cast<void>(ApplyModes(RunModes));
    return key;
}

}  // namespace console::posix
