// SPDX-License-Identifier: MIT
// The screen model mirrored onto a terminal that understands ANSI/VT
// sequences: shared by the POSIX terminal and the Windows console.
#ifndef TALVEK_CONSOLE_TERMINAL_PRESENTER_H
#define TALVEK_CONSOLE_TERMINAL_PRESENTER_H

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace console {

// Draws changed cells only, at most every few dozen milliseconds, so that a
// chunk loop is never slowed by the terminal; a bell is never delayed.
class TerminalPresenter : public Presenter {
public:
    void Update(const Screen& screen) override;
    void Flush(const Screen& screen) override;

protected:
    // Sends the bytes of one drawing to the terminal.
    virtual void Write(std::string_view bytes) = 0;
    // Called after each drawing with the bytes that give the terminal back:
    // colours reset, the cursor shown on the row below what was drawn.
    virtual void KeepRestore(std::string_view bytes) = 0;

private:
    static constexpr std::chrono::milliseconds MinimumInterval{40};

    void Draw(const Screen& screen);

    std::array<Cell, Rows * Columns> shown_{};
    bool shown_valid_ = false;
    bool initialised_ = false;
    bool cursor_shown_ = true;
    int bells_shown_ = 0;
    std::uint64_t shown_generation_ = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace console

#endif
