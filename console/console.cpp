// SPDX-License-Identifier: MIT
// The console operations over the screen model.
#include "console/console.h"

namespace console {

void Console::ClearScreen() {
    screen_.Clear();
    Updated();
}

void Console::SetColours(int foreground, std::optional<int> background) {
    screen_.SetColours(foreground, background);
}

void Console::MoveCursor(std::optional<int> row, std::optional<int> column, bool visible) {
    screen_.MoveCursor(row, column, visible);
    Updated();
}

void Console::PrintText(std::string_view text, Line line) {
    screen_.WriteItem(text);
    if (line == Line::End) {
        screen_.LineEnd();
    }
    Updated();
}

void Console::PrintNumber(std::int64_t number, Line line) {
    PrintText(NumberText(number), line);
}

std::optional<std::string> Console::ReadKey() {
    if (pending_keys_.empty()) {
        presenter_.Flush(screen_);
        std::optional<std::string> key = keys_.NextKey();
        if (!key || key->empty()) {
            return std::nullopt;
        }
        pending_keys_.insert(pending_keys_.end(), key->begin(), key->end());
    }
    std::string key(1, pending_keys_.front());
    pending_keys_.pop_front();
    return key;
}

void Console::SoundBell() {
    screen_.Bell();
    Updated();
}

void Console::Finish() {
    presenter_.Flush(screen_);
    presenter_.Finish(screen_);
}

std::string NumberText(std::int64_t number) {
    std::string text;
    std::uint64_t magnitude = 0;
    if (number < 0) {
        text = "-";
        magnitude = 0 - static_cast<std::uint64_t>(number);
    } else {
        text = " ";
        magnitude = static_cast<std::uint64_t>(number);
    }
    std::string digits;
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
