// SPDX-License-Identifier: MIT
// The console the fuzz targets run the program on: the screen model, keys
// taken from the input, and no terminal.
#ifndef TALVEK_TESTS_FUZZ_FUZZ_CONSOLE_H
#define TALVEK_TESTS_FUZZ_FUZZ_CONSOLE_H

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace fuzzing {

// Shows nothing, but notes whether an error report stood on the screen at
// any moment: a long report scrolls its first line away.
class NullPresenter : public console::Presenter {
public:
    void Update(const console::Screen& screen) override {
        for (int row = 1; row <= console::Rows && !error_shown; ++row) {
            bool starts = true;
            for (std::size_t at = 0; at < ErrorPrefixText.size() && starts; ++at) {
                starts = screen.At(row, static_cast<int>(at) + 1).character == ErrorPrefixText[at];
            }
            error_shown = starts;
        }
    }
    void Flush(const console::Screen& screen) override { Update(screen); }
    void Finish(const console::Screen& screen) override { Update(screen); }

    static constexpr std::string_view ErrorPrefixText = "RUNTIME ERROR: ";
    bool error_shown = false;
};

// Each entry is one key: one character, or 0 and a scan code.
class ListedKeys : public console::KeySource {
public:
    void Add(std::string key) { keys_.push_back(std::move(key)); }
    console::KeyRead NextKey() override {
        if (keys_.empty()) {
            return std::nullopt;
        }
        std::string key = std::move(keys_.front());
        keys_.pop_front();
        return key;
    }

private:
    std::deque<std::string> keys_;
};

struct FuzzConsole {
    NullPresenter presenter;
    ListedKeys keys;
    console::Console console{presenter, keys};

    // The 25 rows as code page 437 bytes, one line each.
    [[nodiscard]] std::string AllRows() const {
        std::string rows;
        for (int row = 1; row <= console::Rows; ++row) {
            rows += console.screen().RowText(row);
            rows += '\n';
        }
        return rows;
    }
};

// A broken property is a finding: say which, and stop as a crash would.
[[noreturn]] inline void Broken(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()), property.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Arguments laid out as a process receives them: writable bytes, each
// argument ending in NUL, and the vector of pointers to them.
class ArgumentMemory {
public:
    explicit ArgumentMemory(const std::vector<std::string>& arguments) {
        for (const std::string& argument : arguments) {
            bytes_.emplace_back(argument.begin(), argument.end());
            bytes_.back().push_back('\0');
        }
        for (std::vector<char>& argument : bytes_) {
            pointers_.push_back(argument.data());
        }
        pointers_.push_back(nullptr);
    }
    [[nodiscard]] int argc() const { return static_cast<int>(bytes_.size()); }
    [[nodiscard]] char** argv() { return pointers_.data(); }
    // What the argument's memory holds now, its NUL included.
    [[nodiscard]] const std::vector<char>& Bytes(std::size_t index) const { return bytes_[index]; }

private:
    std::vector<std::vector<char>> bytes_;
    std::vector<char*> pointers_;
};

// The program's name, then the text cut at its NUL bytes, as the system
// would hand such bytes over.
[[nodiscard]] inline std::vector<std::string> ArgumentsFrom(std::string_view text) {
    std::vector<std::string> arguments{"talvek", std::string()};
    for (const char c : text) {
        if (c == '\0') {
            arguments.emplace_back();
        } else {
            arguments.back() += c;
        }
    }
    return arguments;
}

inline void Require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) {
        Broken(property, detail);
    }
}

}  // namespace fuzzing

#endif
