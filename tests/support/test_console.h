// SPDX-License-Identifier: MIT
// A console for tests: the screen model with scripted keys and no terminal.
#ifndef TALVEK_TESTS_SUPPORT_TEST_CONSOLE_H
#define TALVEK_TESTS_SUPPORT_TEST_CONSOLE_H

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "terminal_presenter.h"

namespace testing_support {

class ScriptedKeys : public console::KeySource {
public:
    // Each entry is one key: one character, or 0 and a scan code.
    void Add(std::string key) { keys_.push_back(std::move(key)); }
    console::KeyRead NextKey() override;

private:
    std::deque<std::string> keys_;
};

class RecordingPresenter : public console::Presenter {
public:
    void Update(const console::Screen&) override { ++updates; }
    void Flush(const console::Screen&) override { ++flushes; }
    void Finish(const console::Screen&) override { ++finishes; }
    int updates = 0;
    int flushes = 0;
    int finishes = 0;
};

// The terminal presenter with the bytes it sends kept, as a terminal would
// have received them, for tests that look at the terminal while a step runs.
class TerminalRecorder final : public console::TerminalPresenter {
public:
    ~TerminalRecorder() override { StopDrawing(); }
    void Finish(const console::Screen&) override { StopDrawing(); }
    // Everything sent so far.
    [[nodiscard]] std::string Received() const;
    // Waits (up to the time-out) until text has been sent.
    [[nodiscard]] bool AwaitText(std::string_view text, std::chrono::milliseconds time_out) const;

private:
    bool Write(std::string_view bytes) override;
    void KeepRestore(std::string_view) override {}

    mutable std::mutex lock_;
    std::string received_;
};

struct TestConsole {
    RecordingPresenter presenter;
    ScriptedKeys keys;
    console::Console console{presenter, keys};

    // A row's text with trailing blanks dropped.
    [[nodiscard]] std::string Row(int row) const;
    // Rows 1..25, trailing blanks dropped.
    [[nodiscard]] std::vector<std::string> Rows() const;
    [[nodiscard]] const console::Screen& screen() const { return console.screen(); }
};

}  // namespace testing_support

#endif
