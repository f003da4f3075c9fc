// SPDX-License-Identifier: MIT
// The console operations over the screen model.
#include "console/console.h"

#include "console/ending.h"

namespace console {

// Turns each console operation into a change of one screen model, made under the presenter's mutex
// if it has one, and passes the result to the presenter. Printed text, numbers and the error
// prefix included, goes through PrintText, which also collects an open error line. Keys come the
// other way, through a queue that hands out one byte per call. The mutex is not recursive, so a
// method that holds it must not call another that locks.
std::unique_lock<std::mutex> Console::LockScreen() {
    return screen_lock_ != nullptr ? std::unique_lock<std::mutex>(*screen_lock_) : std::unique_lock<std::mutex>();
}

void Console::ClearScreen() {
    const std::unique_lock<std::mutex> lock = LockScreen();
    screen_.Clear();
    Updated();
}

void Console::SetColours(int foreground, std::optional<int> background) {
    const std::unique_lock<std::mutex> lock = LockScreen();
    screen_.SetColours(foreground, background);
}

void Console::MoveCursor(std::optional<int> row, std::optional<int> column, bool visible) {
    const std::unique_lock<std::mutex> lock = LockScreen();
    screen_.MoveCursor(row, column, visible);
    Updated();
}

void Console::PrintText(std::string_view text, Line line) {
    // Runs before the lock is taken, so the presenter's ErrorLine is called without the screen
    // mutex held.
    NoteErrorText(text, line);
    const std::unique_lock<std::mutex> lock = LockScreen();
    screen_.WriteItem(text);
    if (line == Line::End) {
        screen_.LineEnd();
    }
    Updated();
}

void Console::PrintErrorPrefix() {
    // Opened before the prefix is printed, so that the prefix is part of the collected line. A
    // second call before the line end drops what was collected so far.
    error_line_.emplace();
    PrintText(ErrorPrefix);
}

void Console::NoteErrorText(std::string_view text, Line line) {
    if (!error_line_) {
        return;
    }
    *error_line_ += text;
    if (line == Line::End) {
        presenter_.ErrorLine(*error_line_);
        error_line_.reset();
    }
}

void Console::PrintNumber(std::int64_t number, Line line) {
    PrintText(NumberText(number), line);
}

KeyRead Console::ReadKey() {
    if (pending_keys_.empty()) {
        {
            // The lock ends with this block: held through the wait for a key, it would keep a
            // drawing thread from the screen.
            const std::unique_lock<std::mutex> lock = LockScreen();
            presenter_.AwaitingKey(screen_);
        }
        KeyRead read = keys_.NextKey();
        // The terminal may have been handed to another program meanwhile.
        Flush();
        if (!read.Pressed()) {
            return read;
        }
        // A press without bytes is given as the end of input; going on would read the front of an
        // empty queue.
        if (read.key().empty()) {
            return std::nullopt;
        }
        // An extended key leaves its second byte here: for 0 and 72, this call returns the 0 and
        // the next returns the 72 at once, without waiting.
        pending_keys_.insert(pending_keys_.end(), read.key().begin(), read.key().end());
    }
    std::string key(1, pending_keys_.front());
    pending_keys_.pop_front();
    return key;
}

void Console::DiscardTypedAhead() {
    pending_keys_.clear();
    keys_.DiscardTypedAhead();
}

void Console::SoundBell() {
    const std::unique_lock<std::mutex> lock = LockScreen();
    screen_.Bell();
    Updated();
}

void Console::Flush() {
    const std::unique_lock<std::mutex> lock = LockScreen();
    presenter_.Flush(screen_);
}

std::optional<std::string> Console::Finish() {
    {
        const std::unique_lock<std::mutex> lock = LockScreen();
        presenter_.Flush(screen_);
    }
    // Finish stops a drawing thread, which needs the lock to end.
    presenter_.Finish(screen_);
    std::optional<std::string> failure = presenter_.OutputFailure();
    for (const std::function<void(bool)>& work : after_shown_) {
        work(!failure.has_value());
    }
    after_shown_.clear();
    return failure;
}

void Console::AfterShown(std::function<void(bool shown)> work) {
    after_shown_.push_back(std::move(work));
}

std::string NumberText(std::int64_t number) {
    std::string text;
    std::uint64_t magnitude = 0;
    if (number < 0) {
        text = "-";
        // Negated as unsigned, because the lowest 64-bit number has no positive counterpart in the
        // signed type.
        magnitude = 0 - static_cast<std::uint64_t>(number);
    } else {
        text = " ";
        magnitude = static_cast<std::uint64_t>(number);
    }
    std::string digits;
    // The digits come out last first, so each goes in front: 1234 gives 4, 34, 234, 1234. The test
    // at the end lets 0 still give one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return text + digits + " ";
}

std::string HexText(std::uint16_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        // The low four bits pick the digit: 0x1A3 gives 3, then A3, then 1A3.
        text.insert(text.begin(), Digits[value & 0xF]);
        value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    return text;
}

std::string_view BlankLine() {
    static const std::string blanks(79, ' ');
    return blanks;
}

}  // namespace console
