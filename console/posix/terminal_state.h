// SPDX-License-Identifier: MIT
// What the run changes on the POSIX terminal and how it is given back: the
// mode sets (echo off for the run, raw while a key is awaited), the bytes
// that give the screen back, and the flags that the signal handlers, the
// presenters and the key reading share. Everything here that a handler
// calls is async-signal-safe.
#ifndef TALVEK_CONSOLE_POSIX_TERMINAL_STATE_H
#define TALVEK_CONSOLE_POSIX_TERMINAL_STATE_H

#include <termios.h>

#include <atomic>
#include <cstddef>

namespace console::posix {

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

extern TerminalState g_terminal;

// Whether a change of modes also drops the keys typed so far and not read.
enum class TypedAhead : bool { Kept = false, Discarded = true };

// Writes everything, waiting where the descriptor is non-blocking. Returns
// false with errno set when the rest cannot be written.
[[nodiscard]] bool WriteAll(int fd, const char* data, std::size_t length);

// Wakes the presenter's drawing thread through its pipe. A full pipe has a
// wake-up in it already, so the result tells nothing.
void SendWake(int wake_fd);

// Takes the terminal for the run: echo off from here to the end, so that
// keys typed ahead and ^C leave no trace on the screen; raw mode only while
// a key is awaited. Signals stay on, so Ctrl+C and Ctrl+Z still act.
void TakeTerminalModes();

// Puts one of the program's mode sets on the terminal, and remembers it as
// the one to hold. A terminal of which the run is not in the foreground is
// left alone until the run is continued there. False when the modes are
// not on the terminal.
bool ApplyModes(Modes which, TypedAhead typed_ahead = TypedAhead::Kept);

// The terminal's own modes back, for a stop. False when they could not be
// put back.
bool GiveModesBack();

// The bytes that give the screen back, when something was drawn.
bool WriteRestoreBytes();

// Everything back as the program found it, for good. Sets *modes_failed
// and *screen_failed (when given) to what failed.
void RestoreTerminal(bool* modes_failed = nullptr, bool* screen_failed = nullptr);

}  // namespace console::posix

#endif
