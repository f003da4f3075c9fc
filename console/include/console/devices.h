// SPDX-License-Identifier: MIT
// The presenter and key source of the process's own terminal: a terminal
// presenter when standard output is a terminal, else the plain-text form.
#ifndef TALVEK_CONSOLE_DEVICES_H
#define TALVEK_CONSOLE_DEVICES_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

struct ConsoleDevices {
    std::unique_ptr<Presenter> presenter;
    std::unique_ptr<KeySource> keys;
};

[[nodiscard]] ConsoleDevices OpenConsoleDevices();

// Keeps the standard input, output and error from being taken over by a
// file that the run opens, which would then be read for the answer or
// written with the screen: one that the caller closed is opened on the null
// device, the other way round, so that its use still fails as on a closed
// one. Called first of all; false when that cannot be done.
[[nodiscard]] bool ReserveStandardDescriptors();

// The plain form of the screen, for output that is no terminal or a
// terminal too small for the 80-column screen: nothing while the program
// runs, but the screen so far on the terminal before a key is awaited
// (where there is one), and the final screen as plain lines (trailing
// blanks and trailing empty rows dropped), so that scripts and logs can
// read the result.
class PlainTextPresenter : public Presenter {
public:
    // out takes the final screen; errors, when given, the first line of
    // every error report.
    explicit PlainTextPresenter(std::FILE* out, std::FILE* errors = nullptr) : out_(out), errors_(errors) {}
    void Update(const Screen&) override {}
    void Flush(const Screen&) override {}
    void AwaitingKey(const Screen& screen) override;
    void Finish(const Screen& screen) override;
    [[nodiscard]] std::optional<std::string> OutputFailure() const override { return failure_; }
    void ErrorLine(std::string_view text) override;

protected:
    // Writes the final screen, UTF-8 lines each ending in '\n'; returns
    // what went wrong, if anything did.
    [[nodiscard]] virtual std::optional<std::string> WriteFinal(std::string_view text);
    // Shows on the terminal where a key is awaited what it does not show
    // yet of the screen (fresh), given the whole screen so far too (whole).
    virtual void ShowOnTerminal(std::string_view /*fresh*/, std::string_view /*whole*/) {}
    // Writes one error line, UTF-8 with its line end.
    virtual void WriteErrorLine(std::string_view text);
    // Whether the final screen goes where ShowOnTerminal writes, so that
    // only what that does not show yet need be written at the end.
    [[nodiscard]] virtual bool FinalFollowsTerminal() const { return false; }

private:
    std::FILE* out_;
    std::FILE* errors_;
    std::string shown_;
    int bells_shown_ = 0;
    std::optional<std::string> failure_;
};

// The final screen in that plain form, as UTF-8 text.
[[nodiscard]] std::string PlainScreenText(const Screen& screen);

// The ANSI sequence that sets a cell attribute: CGA colours 0..7 are ANSI
// 0, 4, 2, 6, 1, 5, 3, 7; 8..15 their bright forms; bit 7 blinks.
[[nodiscard]] std::string AttributeSequence(std::uint8_t attribute);

}  // namespace console

#endif
