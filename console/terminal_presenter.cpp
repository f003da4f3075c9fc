// SPDX-License-Identifier: MIT
// ANSI/VT drawing of the screen model, shared by every terminal presenter.
#include "terminal_presenter.h"

#include <string>

#include "console/cp437.h"
#include "console/devices.h"

namespace console {

namespace {

std::string CursorTo(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

void TerminalPresenter::Update(const Screen& screen) {
    if (screen.Generation() == shown_generation_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (screen.BellCount() != bells_shown_ || now - last_draw_ >= MinimumInterval) {
        Draw(screen);
        last_draw_ = now;
    }
}

void TerminalPresenter::Flush(const Screen& screen) {
    if (screen.Generation() != shown_generation_) {
        Draw(screen);
        last_draw_ = std::chrono::steady_clock::now();
    }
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
    for (int row = 1; row <= Rows; ++row) {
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
    Write(out);
    shown_generation_ = screen.Generation();

    // The way out leaves the shell prompt on the row after the output.
    std::string restore = "\x1b[0m" + CursorTo(screen.CursorRow(), screen.CursorColumn());
    if (screen.PastEnd() || screen.CursorColumn() > 1) {
        restore += "\r\n";
    }
    restore += "\x1b[?25h";
    KeepRestore(restore);
}

}  // namespace console
