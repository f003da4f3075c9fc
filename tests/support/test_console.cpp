// SPDX-License-Identifier: MIT
// The test console.
#include "tests/support/test_console.h"

#include <thread>

namespace testing_support {

// Hands out scripted keys in the order they were added, collects what a terminal presenter sends,
// and reads the screen back as trimmed rows. Received and Write take the same lock, so a test can
// poll for text while another thread draws.
console::KeyRead ScriptedKeys::NextKey() {
    if (keys_.empty()) {
        return std::nullopt;
    }
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
}

std::string TerminalRecorder::Received() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

bool TerminalRecorder::AwaitText(std::string_view text, std::chrono::milliseconds time_out) const {
    const auto deadline = std::chrono::steady_clock::now() + time_out;
    // Received returns a copy, so the lock is free during the sleep and Write can go on.
    while (Received().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TerminalRecorder::Write(std::string_view bytes) {
    const std::lock_guard<std::mutex> guard(lock_);
    received_ += bytes;
    return true;
}

std::string TestConsole::Row(int row) const {
    std::string text = console.screen().RowText(row);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the row becomes empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> TestConsole::Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= console::Rows; ++row) {
        rows.push_back(Row(row));
    }
    return rows;
}

}  // namespace testing_support
