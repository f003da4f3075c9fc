// SPDX-License-Identifier: MIT
// The console layer, at the bottom of the program: the 80x25 screen model,
// the console operations, the terminal presenters and key sources of each
// system (posix/, win32/), interrupt holds, and how every run ends. It uses
// no other layer.
//
// The console operations that every part of the program prints through:
// texts, numbers, colours, the cursor, the bell and one key at a time.
#ifndef TALVEK_CONSOLE_CONSOLE_H
#define TALVEK_CONSOLE_CONSOLE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

// Mirrors the screen model somewhere a person can see it.
class Presenter {
public:
    virtual ~Presenter() = default;
    // Called after every change; may skip work to keep updates batched.
    virtual void Update(const Screen& screen) = 0;
    // Called before the program waits for a key and when it ends: the
    // screen must be fully shown afterwards.
    virtual void Flush(const Screen& screen) = 0;
    // Called once when the program ends.
    virtual void Finish(const Screen& screen) = 0;
};

// One key press as DOS delivers it: a character, or 0 followed by a scan
// code for keys without one.
class KeySource {
public:
    virtual ~KeySource() = default;
    // Waits for one key; an empty result is the end of input. An extended
    // key arrives as a text of two bytes, 0 and the scan code.
    virtual std::optional<std::string> NextKey() = 0;
};

enum class Line : bool { Continue = false, End = true };

// The colours of the program's screens: text in green on black, progress
// words blinking green, a failure in the middle of a run in cyan.
inline constexpr int Black = 0;
inline constexpr int Green = 2;
inline constexpr int Cyan = 3;
inline constexpr int BlinkingGreen = 18;

class Console {
public:
    Console(Presenter& presenter, KeySource& keys) : presenter_(presenter), keys_(keys) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void ClearScreen();
    // A background left out stays as it was.
    void SetColours(int foreground, std::optional<int> background = std::nullopt);
    // A row or column left out stays; visible 1 shows the cursor.
    void MoveCursor(std::optional<int> row, std::optional<int> column = std::nullopt, bool visible = false);
    [[nodiscard]] int CurrentRow() const { return screen_.CurrentRow(); }
    void PrintText(std::string_view text, Line line = Line::Continue);
    // The number print form: a sign position, the digits, one blank.
    void PrintNumber(std::int64_t number, Line line = Line::Continue);
    // One key without echo, as a one-character text; empty at end of input.
    [[nodiscard]] std::optional<std::string> ReadKey();
    void SoundBell();

    // Shows everything that is still pending, then gives the terminal back.
    void Finish();

    [[nodiscard]] const Screen& screen() const { return screen_; }

private:
    void Updated() { presenter_.Update(screen_); }

    Screen screen_;
    Presenter& presenter_;
    KeySource& keys_;
    std::deque<char> pending_keys_;
};

// The number print form as a text: ' 0 ', ' 1234 ', '-5 '.
[[nodiscard]] std::string NumberText(std::int64_t number);
// Upper-case hexadecimal digits without leading zeros; 0 gives "0".
[[nodiscard]] std::string HexText(std::uint16_t value);
// The text of 79 blanks that clears a row from column 1.
[[nodiscard]] std::string_view BlankLine();

}  // namespace console

#endif
