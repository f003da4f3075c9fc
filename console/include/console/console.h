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
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/screen.h"

namespace console {

// Mirrors the screen model somewhere a person can see it.
class Presenter {
public:
    virtual ~Presenter() = default;
    // Called after every change; may skip work to keep updates batched, but
    // then shows the change within the batching interval.
    virtual void Update(const Screen& screen) = 0;
    // Called before every step that may take long and when the program
    // ends: the screen must be fully shown afterwards.
    virtual void Flush(const Screen& screen) = 0;
    // Called before the program waits for a key, and right after the key
    // was read.
    virtual void AwaitingKey(const Screen& screen) { Flush(screen); }
    // Called once when the program ends.
    virtual void Finish(const Screen& screen) = 0;
    // What kept the screen from being shown, once Finish has run; nothing
    // when every write of it succeeded.
    [[nodiscard]] virtual std::optional<std::string> OutputFailure() const { return std::nullopt; }
    // The first line of an error report, in code page 437, for a caller
    // that cannot see the screen (a script reading redirected output).
    virtual void ErrorLine(std::string_view) {}
    // A presenter that draws from a thread of its own gives the lock that
    // the console holds while it changes the screen and calls the presenter.
    [[nodiscard]] virtual std::mutex* ScreenLock() { return nullptr; }
};

// What waiting for a key gave: a key, the end of input, or a read that
// failed. The end of input is an answer (nothing more will come); a failed
// read is not, and the caller reports it.
class KeyRead {
public:
    enum class Outcome : std::uint8_t { Pressed, EndOfInput, Failed };

    // Implicit, so that a key source gives its key, or std::nullopt for the
    // end of input, as it is.
    KeyRead(std::string key) : outcome_(Outcome::Pressed), key_(std::move(key)) {}
    KeyRead(const char* key) : KeyRead(std::string(key)) {}
    KeyRead(std::nullopt_t) : outcome_(Outcome::EndOfInput) {}
    [[nodiscard]] static KeyRead Failed() { return KeyRead(Outcome::Failed); }

    [[nodiscard]] Outcome outcome() const { return outcome_; }
    [[nodiscard]] bool Pressed() const { return outcome_ == Outcome::Pressed; }
    // The key's bytes; empty unless one was pressed.
    [[nodiscard]] const std::string& key() const { return key_; }

private:
    explicit KeyRead(Outcome outcome) : outcome_(outcome) {}

    Outcome outcome_;
    std::string key_;
};

// One key press as DOS delivers it: a character, or 0 followed by a scan
// code for keys without one.
class KeySource {
public:
    virtual ~KeySource() = default;
    // Waits for one key. An extended key arrives as a text of two bytes, 0
    // and the scan code.
    virtual KeyRead NextKey() = 0;
    // Keys typed before now are not to answer the next wait: a source that
    // can tell them (a terminal) drops them as that wait begins. Input from
    // a pipe or a file is read as it comes.
    virtual void DiscardTypedAhead() {}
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
    Console(Presenter& presenter, KeySource& keys)
        : presenter_(presenter), keys_(keys), screen_lock_(presenter.ScreenLock()) {}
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
    // One key without echo, as a one-character text when one was pressed.
    [[nodiscard]] KeyRead ReadKey();
    // Only a key pressed from the next ReadKey on answers it: what was typed
    // before (the rest of an extended key included) is dropped.
    void DiscardTypedAhead();
    void SoundBell();
    // Prints ErrorPrefix and starts an error line: the text up to the next
    // line end also goes to the presenter's ErrorLine.
    void PrintErrorPrefix();
    // Shows everything that is pending now, before a step that may take long.
    void Flush();

    // Shows everything that is still pending, then gives the terminal back.
    // Returns what kept the screen from being shown, if anything did.
    [[nodiscard]] std::optional<std::string> Finish();
    // Work that may only be done once the final screen is out, which
    // Finish does after it, told whether the screen was shown whole.
    void AfterShown(std::function<void(bool shown)> work);

    [[nodiscard]] const Screen& screen() const { return screen_; }

private:
    // Held while the screen changes, when the presenter draws on a thread
    // of its own; reading the screen on this thread needs no lock.
    [[nodiscard]] std::unique_lock<std::mutex> LockScreen();
    void Updated() { presenter_.Update(screen_); }
    void NoteErrorText(std::string_view text, Line line);

    Screen screen_;
    std::vector<std::function<void(bool)>> after_shown_;
    Presenter& presenter_;
    KeySource& keys_;
    std::mutex* screen_lock_;
    std::deque<char> pending_keys_;
    std::optional<std::string> error_line_;
};

// The number print form as a text: ' 0 ', ' 1234 ', '-5 '.
[[nodiscard]] std::string NumberText(std::int64_t number);
// Upper-case hexadecimal digits without leading zeros; 0 gives "0".
[[nodiscard]] std::string HexText(std::uint16_t value);
// The text of 79 blanks that clears a row from column 1.
[[nodiscard]] std::string_view BlankLine();

}  // namespace console

#endif
