// SPDX-License-Identifier: MIT
// The 80x25 text screen as a model in memory: cells, cursor and the rules
// by which text lands on it. It does no I/O; a presenter mirrors it.
#ifndef TALVEK_CONSOLE_SCREEN_H
#define TALVEK_CONSOLE_SCREEN_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

inline constexpr int Rows = 25;
inline constexpr int Columns = 80;
// Ordinary output scrolls within rows 1 to 24; row 25 is only ever blanked.
inline constexpr int TextRows = 24;

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
public:
    Screen();

    // Rows and columns are counted from 1.
    [[nodiscard]] const Cell& At(int row, int column) const;
    // The 80 code page 437 bytes of a row.
    [[nodiscard]] std::string RowText(int row) const;

    [[nodiscard]] int CursorRow() const { return cursor_row_; }
    [[nodiscard]] int CursorColumn() const { return cursor_column_; }
    // True after a character was written in column 80: the next one goes to
    // column 1 of the following row.
    [[nodiscard]] bool PastEnd() const { return past_end_; }
    [[nodiscard]] bool CursorVisible() const { return cursor_visible_; }
    // The attribute byte that the next written character gets.
    [[nodiscard]] std::uint8_t Attribute() const { return attribute_; }
    [[nodiscard]] int Foreground() const { return foreground_; }
    [[nodiscard]] int Background() const { return background_; }
    // How many times the bell has sounded since the screen was made.
    [[nodiscard]] int BellCount() const { return bell_count_; }
    // Bumped on every change, so a presenter can tell whether to redraw.
    [[nodiscard]] std::uint64_t Generation() const { return generation_; }

    void Clear();
    void SetColours(int foreground, std::optional<int> background);
    void MoveCursor(std::optional<int> row, std::optional<int> column, bool make_visible);
    [[nodiscard]] int CurrentRow() const;
    // Writes one item by the line-fit rule: an item that does not fit on the
    // rest of a row starts on the next one, unless the cursor is in column 1.
    void WriteItem(std::string_view item);
    void LineEnd();
    void Bell();

private:
    void WriteCharacter(std::uint8_t character);
    void PutGlyph(std::uint8_t character);
    void ScrollTextArea();
    void BlankRow(int row);
    void Changed() { ++generation_; }
    Cell& CellAt(int row, int column);

    std::array<Cell, Rows * Columns> cells_{};
    int cursor_row_ = 1;
    int cursor_column_ = 1;
    bool past_end_ = false;
    bool cursor_visible_ = true;
    int foreground_ = 7;
    int background_ = 0;
    std::uint8_t attribute_ = 0x07;
    int bell_count_ = 0;
    std::uint64_t generation_ = 0;
};

// The attribute byte for a foreground 0..31 (16..31 blinking) and a
// background 0..15.
[[nodiscard]] std::uint8_t AttributeFor(int foreground, int background);

}  // namespace console

#endif
