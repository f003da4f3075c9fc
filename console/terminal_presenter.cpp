// SPDX-License-Identifier: MIT
// ANSI/VT drawing of the screen model, shared by every terminal presenter.
#include "terminal_presenter.h"

#include <string>
#include <system_error>

#include "console/cp437.h"
#include "console/devices.h"
#include "console/interrupts.h"

namespace console {

namespace {

std::string CursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

TerminalPresenter::~TerminalPresenter() {
    StopDrawing();
}

void TerminalPresenter::Update(const Screen& screen) {
    screen_ = &screen;
    DrawIfRedrawWanted();
    if (screen.Generation() == shown_generation_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (screen.BellCount() != bells_shown_ || now - last_draw_ >= MinimumInterval) {
        Draw(screen);
        return;
    }
    // Within the interval: the drawing thread shows it at the interval's end.
    if (!pending_) {
        pending_ = true;
        StartDrawing();
        Wake();
    }
}

void TerminalPresenter::Flush(const Screen& screen) {
    screen_ = &screen;
    // A long step or a key wait follows: the drawing thread is what draws
    // the screen again if the run is stopped and continued meanwhile.
    StartDrawing();
    DrawIfRedrawWanted();
    if (screen.Generation() != shown_generation_) {
        Draw(screen);
    }
}

void TerminalPresenter::DrawIfRedrawWanted() {
    if (!TakeRedrawRequest() || screen_ == nullptr) {
        return;
    }
    // The terminal was given back meanwhile: its colours reset and its
    // cursor shown, and another program may have written over the screen.
    shown_valid_ = false;
    initialised_ = false;
    cursor_shown_ = true;
    Draw(*screen_);
}

void TerminalPresenter::Draw(const Screen& screen) {
    std::string out;
    if (!initialised_) {
        // No alternate screen: the result stays visible after the end.
        out += "\x1b[0m\x1b[H\x1b[2J";
        initialised_ = true;
    }
    int at_row = 0;
    int at_column = 0;
    int attribute = -1;
    const int last_row = terminal_rows_ < Rows ? terminal_rows_ : Rows;
    for (int row = 1; row <= last_row; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            const Cell& cell = screen.At(row, column);
            Cell& shown = shown_[static_cast<std::size_t>((row - 1) * Columns + column - 1)];
            if (shown_valid_ && shown == cell) {
                continue;
            }
            if (row != at_row || column != at_column) {
                out += CursorTo(row, column);
            }
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                out += AttributeSequence(cell.attribute);
            }
            AppendGlyph(out, cell.character);
            shown = cell;
            at_row = row;
            // After column 80 the terminal's own position is uncertain.
            at_column = column == Columns ? 0 : column + 1;
        }
    }
    shown_valid_ = true;
    for (; bells_shown_ < screen.BellCount(); ++bells_shown_) {
        out += '\a';
    }
    out += CursorTo(screen.CursorRow(), screen.CursorColumn());
    if (screen.CursorVisible() != cursor_shown_) {
        cursor_shown_ = screen.CursorVisible();
        out += cursor_shown_ ? "\x1b[?25h" : "\x1b[?25l";
    }
    last_draw_failed_ = !Write(out);
    if (last_draw_failed_) {
        // What the terminal shows is unknown now: the next drawing starts
        // from a cleared screen.
        shown_valid_ = false;
        initialised_ = false;
    }
    shown_generation_ = screen.Generation();
    last_draw_ = Clock::now();
    pending_ = false;

    // The way out leaves the shell prompt on the row after the output.
    std::string restore = "\x1b[0m" + CursorTo(screen.CursorRow(), screen.CursorColumn());
    if (screen.PastEnd() || screen.CursorColumn() > 1) {
        restore += "\r\n";
    }
    restore += "\x1b[?25h";
    KeepRestore(restore);
}

void TerminalPresenter::StartDrawing() {
    if (drawer_tried_) {
        return;
    }
    drawer_tried_ = true;
    try {
        const ThreadsWithoutInterrupts no_interrupts;
        drawer_ = std::thread([this] { DrawLater(); });
    } catch (const std::system_error&) {
        // Without a thread of its own a change waits for the next call.
    }
}

void TerminalPresenter::DrawLater() {
    OnDrawingThread();
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopping_) {
        DrawIfRedrawWanted();
        std::optional<Clock::time_point> deadline;
        if (pending_ && screen_ != nullptr) {
            deadline = last_draw_ + MinimumInterval;
            if (Clock::now() >= *deadline) {
                if (screen_->Generation() != shown_generation_) {
                    Draw(*screen_);
                }
                pending_ = false;
                continue;
            }
        }
        lock.unlock();
        WaitForWake(deadline);
        lock.lock();
    }
}

void TerminalPresenter::WaitForWake(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> lock(wake_lock_);
    if (deadline) {
        wake_.wait_until(lock, *deadline, [this] { return woken_; });
    } else {
        wake_.wait(lock, [this] { return woken_; });
    }
    woken_ = false;
}

void TerminalPresenter::Wake() {
    {
        const std::lock_guard<std::mutex> lock(wake_lock_);
        woken_ = true;
    }
    wake_.notify_one();
}

void TerminalPresenter::StopDrawing() {
    if (!drawer_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    Wake();
    drawer_.join();
}

bool TerminalPresenter::LastDrawFailed() const {
    return last_draw_failed_;
}

}  // namespace console
