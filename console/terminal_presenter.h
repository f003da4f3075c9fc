// SPDX-License-Identifier: MIT
// The screen model mirrored onto a terminal that understands ANSI/VT
// sequences: shared by the POSIX terminal and the Windows console.
#ifndef TALVEK_CONSOLE_TERMINAL_PRESENTER_H
#define TALVEK_CONSOLE_TERMINAL_PRESENTER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "console/console.h"

namespace console {

// Draws changed cells only, at most every few dozen milliseconds, so that a
// chunk loop is never slowed by the terminal; a bell is never delayed. A
// change that falls inside that interval is drawn at its end by a thread of
// the presenter's own, so that the screen never shows an old state for
// longer than the interval, even while the program waits on the system.
class TerminalPresenter : public Presenter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MinimumInterval{40};

    // terminal_rows: the terminal's height. One of 24 rows never gets row
    // 25, which the program's texts never reach.
    explicit TerminalPresenter(int terminal_rows = Rows) : terminal_rows_(terminal_rows) {}
    ~TerminalPresenter() override;
    TerminalPresenter(const TerminalPresenter&) = delete;
    TerminalPresenter& operator=(const TerminalPresenter&) = delete;

    void Update(const Screen& screen) override;
    void Flush(const Screen& screen) override;
    [[nodiscard]] std::mutex* ScreenLock() override { return &lock_; }

protected:
    // Sends the bytes of one drawing to the terminal; false when the
    // terminal did not take them all.
    [[nodiscard]] virtual bool Write(std::string_view bytes) = 0;
    // Called after each drawing with the bytes that give the terminal back:
    // colours reset, the cursor shown on the row below what was drawn.
    virtual void KeepRestore(std::string_view bytes) = 0;
    // Waits on the drawing thread until Wake is called or the deadline (if
    // any) has passed; a platform may end the wait for news of its own.
    virtual void WaitForWake(std::optional<Clock::time_point> deadline);
    virtual void Wake();
    // Whether the terminal was handed to another program and back since the
    // last call, so that the whole screen must be drawn again.
    [[nodiscard]] virtual bool TakeRedrawRequest() { return false; }
    // Runs first on the drawing thread.
    virtual void OnDrawingThread() {}

    // Ends the drawing thread. A platform presenter calls it in its Finish
    // and its destructor, before the members that Write uses are gone.
    void StopDrawing();
    // Whether the last drawing failed, so that the terminal does not show
    // the screen as the program left it.
    [[nodiscard]] bool LastDrawFailed() const;

private:
    // The caller holds lock_.
    void Draw(const Screen& screen);
    void DrawIfRedrawWanted();
    void DrawLater();
    void StartDrawing();

    const int terminal_rows_;
    // Held by the console while it changes the screen, and by whoever draws.
    std::mutex lock_;
    const Screen* screen_ = nullptr;
    std::thread drawer_;
    bool drawer_tried_ = false;
    bool stopping_ = false;
    // A change is waiting for the end of the interval.
    bool pending_ = false;
    bool last_draw_failed_ = false;

    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool woken_ = false;

    std::array<Cell, Rows * Columns> shown_{};
    bool shown_valid_ = false;
    bool initialised_ = false;
    bool cursor_shown_ = true;
    int bells_shown_ = 0;
    std::uint64_t shown_generation_ = ~std::uint64_t{0};
    Clock::time_point last_draw_{};
};

}  // namespace console

#endif
