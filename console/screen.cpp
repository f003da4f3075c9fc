// SPDX-License-Identifier: MIT
// The screen rules: line fit, line end and scrolling, control bytes, colours.
#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {

constexpr std::uint8_t Blank = ' ';

// The next tab stop after a 1-based column: columns 9, 17, 25 and so on.
constexpr int NextTabStop(int column) {
    // A column already on a stop goes on to the next one: 8 gives 9, and 9 gives 17.
    return ((column - 1) / 8 + 1) * 8 + 1;
}

}  // namespace

std::uint8_t AttributeFor(int foreground, int background) {
    int attribute = (background & 7) * 16 + (foreground & 15);
    // Foregrounds from 16 up keep their low four bits and set bit 7: foreground 20 on background 1
    // gives 16 + 4 + 128 = 148.
    if (foreground >= 16) {
        attribute += 128;
    }
    return static_cast<std::uint8_t>(attribute);
}

Screen::Screen() {
    cells_.fill(Cell{Blank, attribute_});
}

const Cell& Screen::At(int row, int column) const {
    // Rows and columns count from 1 and are not checked here, so callers keep them in range.
    return cells_[static_cast<std::size_t>((row - 1) * Columns + (column - 1))];
}

Cell& Screen::CellAt(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * Columns + (column - 1))];
}

std::string Screen::RowText(int row) const {
    std::string text(Columns, ' ');
    for (int column = 1; column <= Columns; ++column) {
        text[static_cast<std::size_t>(column - 1)] = static_cast<char>(At(row, column).character);
    }
    return text;
}

void Screen::BlankRow(int row) {
    for (int column = 1; column <= Columns; ++column) {
        CellAt(row, column) = Cell{Blank, attribute_};
    }
}

void Screen::Clear() {
    for (int row = 1; row <= Rows; ++row) {
        BlankRow(row);
    }
    cursor_row_ = 1;
    cursor_column_ = 1;
    past_end_ = false;
    // The cursor is hidden from the first clear on, until a caller shows it.
    cursor_visible_ = false;
    Changed();
}

// Only cells written or blanked afterwards take the new colours; without a background the previous
// one stays.
void Screen::SetColours(int foreground, std::optional<int> background) {
    foreground_ = foreground;
    if (background) {
        background_ = *background;
    }
    attribute_ = AttributeFor(foreground_, background_);
}

void Screen::MoveCursor(std::optional<int> row, std::optional<int> column, bool make_visible) {
    if (row) {
        // Clamped to Rows rather than TextRows, so a caller can place the cursor outside the area
        // that scrolls.
        cursor_row_ = std::clamp(*row, 1, Rows);
        past_end_ = false;
    }
    if (column) {
        cursor_column_ = std::clamp(*column, 1, Columns);
        past_end_ = false;
    }
    if (make_visible) {
        cursor_visible_ = true;
    }
    Changed();
}

int Screen::CurrentRow() const {
    if (!past_end_) {
        return cursor_row_;
    }
    // A pending wrap counts as the next row already, except on the last text row, where the wrap
    // would scroll instead.
    return std::min(cursor_row_ + 1, TextRows);
}

void Screen::ScrollTextArea() {
    // The ranges overlap, which a forward copy allows because the destination starts first. Rows
    // after TextRows stay put.
    std::copy(cells_.begin() + Columns, cells_.begin() + TextRows * Columns, cells_.begin());
    BlankRow(TextRows);
}

void Screen::LineEnd() {
    past_end_ = false;
    cursor_column_ = 1;
    if (cursor_row_ >= TextRows) {
        ScrollTextArea();
        cursor_row_ = TextRows;
    } else {
        ++cursor_row_;
    }
    Changed();
}

void Screen::Bell() {
    ++bell_count_;
    Changed();
}

void Screen::WriteItem(std::string_view item) {
    const int length = static_cast<int>(item.size());
    const int used = past_end_ ? Columns : cursor_column_ - 1;
    // An item that does not fit moves whole to the next row: at column 75 of 80, six bytes stay
    // and seven move. At column 1 it starts in place, since a line end would only leave an empty
    // row.
    if (length > Columns - used && used != 0) {
        LineEnd();
    }
    for (char character : item) {
        WriteCharacter(static_cast<std::uint8_t>(character));
    }
    Changed();
}

void Screen::PutGlyph(std::uint8_t character) {
    if (past_end_) {
        LineEnd();
    }
    CellAt(cursor_row_, cursor_column_) = Cell{character, attribute_};
    // The wrap waits for the next glyph, so filling the last text row to its end does not scroll
    // it yet.
    if (cursor_column_ == Columns) {
        past_end_ = true;
    } else {
        ++cursor_column_;
    }
}

// Bytes below 32 reach the screen only inside a file name or a password;
// they act on the model as the DOS screen defines and never reach the
// terminal as control codes.
void Screen::WriteCharacter(std::uint8_t character) {
    switch (character) {
    case 7:
        Bell();
        return;
    case 8:
        // With a wrap pending the cursor still stands on the last glyph, so dropping the flag is
        // the whole step back.
        if (past_end_) {
            past_end_ = false;
        } else if (cursor_column_ > 1) {
            --cursor_column_;
        }
        CellAt(cursor_row_, cursor_column_) = Cell{Blank, attribute_};
        return;
    case 9: {
        if (past_end_) {
            LineEnd();
        }
        const int stop = NextTabStop(cursor_column_);
        // From column 73 of 80 the stop is 81, which the cursor never reaches; past_end_ ends the
        // loop there.
        do {
            PutGlyph(Blank);
        } while (!past_end_ && cursor_column_ < stop);
        return;
    }
    case 10:
    case 13:
        // Each of the two bytes ends a line, so a CR LF pair advances two rows.
        LineEnd();
        return;
    case 11:
        cursor_row_ = 1;
        cursor_column_ = 1;
        past_end_ = false;
        return;
    case 12:
        // Unlike Clear, this leaves rows after TextRows and the cursor's visibility alone.
        for (int row = 1; row <= TextRows; ++row) {
            BlankRow(row);
        }
        cursor_row_ = 1;
        cursor_column_ = 1;
        past_end_ = false;
        return;
    case 28:
        if (!past_end_ && cursor_column_ < Columns) {
            ++cursor_column_;
        }
        return;
    case 29:
        if (past_end_) {
            past_end_ = false;
        } else if (cursor_column_ > 1) {
            --cursor_column_;
        }
        return;
    case 30:
        // A pending wrap survives a vertical move, so the next glyph goes to the row after the new
        // one.
        cursor_row_ = std::max(cursor_row_ - 1, 1);
        return;
    case 31:
        cursor_row_ = std::min(cursor_row_ + 1, TextRows);
        return;
    default:
        PutGlyph(character);
        return;
    }
}

}  // namespace console
