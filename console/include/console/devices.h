// SPDX-License-Identifier: MIT
// The presenter and key source of the process's own terminal: a terminal
// presenter when standard output is a terminal, else the plain-text form.
#ifndef TALVEK_CONSOLE_DEVICES_H
#define TALVEK_CONSOLE_DEVICES_H

#include <cstdio>
#include <memory>

#include "console/console.h"

namespace console {

struct ConsoleDevices {
    std::unique_ptr<Presenter> presenter;
    std::unique_ptr<KeySource> keys;
};

[[nodiscard]] ConsoleDevices OpenConsoleDevices();

// Writes nothing while the program runs; at the end, the final screen as
// plain lines (trailing blanks and trailing empty rows dropped), so that
// scripts and logs can read the result.
class PlainTextPresenter : public Presenter {
public:
    explicit PlainTextPresenter(std::FILE* out) : out_(out) {}
    void Update(const Screen&) override {}
    void Flush(const Screen&) override {}
    void Finish(const Screen& screen) override;

private:
    std::FILE* out_;
};

// The final screen in that plain form, as UTF-8 text.
[[nodiscard]] std::string PlainScreenText(const Screen& screen);

// The ANSI sequence that sets a cell attribute: CGA colours 0..7 are ANSI
// 0, 4, 2, 6, 1, 5, 3, 7; 8..15 their bright forms; bit 7 blinks.
[[nodiscard]] std::string AttributeSequence(std::uint8_t attribute);

}  // namespace console

#endif
