// SPDX-License-Identifier: MIT
// The screen rules on the model: line fit, line end, scrolling, control
// bytes, colours and the cursor.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/ending.h"
#include "tests/support/test_console.h"

namespace {

using console::Line;
using testing_support::TestConsole;

// The row break is decided before an item is printed, from its whole length. The prefix ends in
// column 15, so 65 characters just fill columns 16 to 80, while 66 go undivided to row 2, fill
// columns 1 to 66 and leave the cursor in column 67.
TEST(LineFit, ItemThatDoesNotFitStartsOnTheNextRow) {
    // The two expected values are compared only for lengths 66 and 1. The 65-character case has
    // its own branch, because its last character leaves the screen in the past-the-end state.
    struct Case {
        int length;
        int expected_row;
        int expected_column_after;
    };
    // After the 15-column prefix, 65 columns are left on the row.
    const Case cases[] = {{65, 1, 80}, {66, 2, 67}, {1, 1, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        TestConsole tc;
        tc.console.ClearScreen();
        tc.console.PrintText(console::ErrorPrefix);
        tc.console.PrintText(std::string(static_cast<std::size_t>(c.length), 'x'));
        // After exactly 65 characters CurrentRow is already 2, since it tells where the next
        // character would go.
        EXPECT_EQ(tc.screen().CurrentRow(), c.length == 65 ? 2 : c.expected_row);
        if (c.length == 65) {
            EXPECT_TRUE(tc.screen().PastEnd());
            EXPECT_EQ(tc.screen().At(1, 80).character, 'x');
            // The empty text isolates the line end: it must use up the pending move to row 2 and
            // not add a second one, which would leave row 2 empty.
            tc.console.PrintText("", Line::End);
            EXPECT_EQ(tc.screen().CursorRow(), 2) << "a line end past the end of a row moves only once";
        } else {
            EXPECT_EQ(tc.screen().CursorRow(), c.expected_row);
            EXPECT_EQ(tc.screen().CursorColumn(), c.expected_column_after);
        }
    }
}

// A full row followed by a line end is the case where a wrap and a line end could both count.
// "next" on row 2 shows that together they move down one row.
TEST(LineFit, EightyCharactersAtColumnOneFillTheRowWithoutAnEmptyRow) {
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.PrintText(std::string(80, 'a'), Line::End);
    tc.console.PrintText("next", Line::End);
    EXPECT_EQ(tc.Row(1), std::string(80, 'a'));
    EXPECT_EQ(tc.Row(2), "next");
}

// An item of 100 characters fits on no row, yet the fit rule still applies first: it leaves the 78
// free columns of row 1 unused, then puts 80 characters on row 2 and 20 on row 3.
TEST(LineFit, ItemLongerThanARowStartsAtColumnOneAndContinues) {
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.PrintText("ab");
    tc.console.PrintText(std::string(100, 'z'), Line::End);
    EXPECT_EQ(tc.Row(1), "ab");
    EXPECT_EQ(tc.Row(2), std::string(80, 'z'));
    EXPECT_EQ(tc.Row(3), std::string(20, 'z'));
    EXPECT_EQ(tc.screen().CursorRow(), 4);
}

// An empty item takes no column, so the cursor stays in column 4 after "abc". The line end is a
// separate request and works without any text.
TEST(LineFit, EmptyTextMovesNothingUnlessALineEndIsAsked) {
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.PrintText("abc");
    tc.console.PrintText("");
    EXPECT_EQ(tc.screen().CursorColumn(), 4);
    tc.console.PrintText("", Line::End);
    EXPECT_EQ(tc.screen().CursorRow(), 2);
    EXPECT_EQ(tc.screen().CursorColumn(), 1);
}

TEST(Scrolling, RowsOneToTwentyFourScrollAndRowTwentyFiveStays) {
    TestConsole tc;
    tc.console.ClearScreen();
    for (int line = 1; line <= 30; ++line) {
        tc.console.PrintText("line " + std::to_string(line), Line::End);
    }
    // 30 line ends from row 1: the last text sits on row 23 and the cursor on row 24.
    EXPECT_EQ(tc.Row(1), "line 8");
    EXPECT_EQ(tc.Row(23), "line 30");
    EXPECT_EQ(tc.Row(24), "");
    EXPECT_EQ(tc.Row(25), "");
    EXPECT_EQ(tc.screen().CursorRow(), 24);
    EXPECT_EQ(tc.screen().CurrentRow(), 24);
}

// Three ways to leave a row: a line end on row 9 gives row 10, a line end on row 24 scrolls and so
// stays on 24, and a character in column 80 counts as the next row before anything more is
// printed.
TEST(Cursor, CurrentRowFollowsTheNextCharacter) {
    TestConsole tc;
    tc.console.ClearScreen();
    tc.console.MoveCursor(9, 1);
    tc.console.PrintText("x", Line::End);
    EXPECT_EQ(tc.console.CurrentRow(), 10);
    tc.console.MoveCursor(24, 1);
    tc.console.PrintText("x", Line::End);
    EXPECT_EQ(tc.console.CurrentRow(), 24);
    tc.console.MoveCursor(7, 80);
    tc.console.PrintText("x");
    EXPECT_EQ(tc.console.CurrentRow(), 8) << "past the end of row 7";
}

TEST(Cursor, HiddenFromTheFirstClearUntilShown) {
    TestConsole tc;
    tc.console.ClearScreen();
    EXPECT_FALSE(tc.screen().CursorVisible());
    tc.console.MoveCursor(3, 4);
    EXPECT_FALSE(tc.screen().CursorVisible());
    // The two empty optionals keep the position, so only the visibility changes; the cursor is
    // still at row 3, column 4 from the move above.
    tc.console.MoveCursor(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(tc.screen().CursorVisible());
    EXPECT_EQ(tc.screen().CursorRow(), 3);
    EXPECT_EQ(tc.screen().CursorColumn(), 4);
}

TEST(Colours, AttributeBytesAndClearing) {
    struct Case {
        int foreground;
        int background;
        std::uint8_t attribute;
    };
    // The low four bits of the foreground are the low half of the byte, the low three bits of the
    // background go to bits 4 to 6, and a foreground from 16 up sets bit 7. So 31 on 12 is 0x0F,
    // 0x40 and 0x80 together: 0xCF.
    const Case cases[] = {{2, 0, 0x02}, {3, 0, 0x03}, {18, 0, 0x82}, {15, 1, 0x1F}, {31, 12, 0xCF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foreground);
        EXPECT_EQ(console::AttributeFor(c.foreground, c.background), c.attribute);
    }
    TestConsole tc;
    tc.console.SetColours(2, 0);
    tc.console.ClearScreen();
    for (int row = 1; row <= console::Rows; ++row) {
        for (int column = 1; column <= console::Columns; ++column) {
            // ASSERT ends the test at the first wrong cell; EXPECT would report a failure for each
            // one.
            ASSERT_EQ(tc.screen().At(row, column), (console::Cell{' ', 0x02}));
        }
    }
    tc.console.SetColours(18);
    tc.console.PrintText("P");
    EXPECT_EQ(tc.screen().At(1, 1).attribute, 0x82) << "a foreground alone keeps the background";
}

TEST(ControlBytes, ActOnTheModelAsTheDosScreenDoes) {
    TestConsole tc;
    tc.console.ClearScreen();
    // The literal is split after \x08 because a hex escape takes in every hex digit that follows,
    // and "c" is one. The backspace moves to column 2, where "c" replaces "b".
    tc.console.PrintText(
        "ab\x08"
        "c");
    EXPECT_EQ(tc.Row(1), "ac");
    tc.console.PrintText("\x07");
    EXPECT_EQ(tc.screen().BellCount(), 1);
    tc.console.PrintText("\tT");
    EXPECT_EQ(tc.screen().At(1, 9).character, 'T') << "tab to column 9";
    tc.console.PrintText("\tU");
    EXPECT_EQ(tc.screen().At(1, 17).character, 'U');
    // Both the carriage return and the line feed start a new row at column 1, so each text has a
    // row of its own.
    tc.console.PrintText("\rline2\nline3");
    EXPECT_EQ(tc.Row(2), "line2");
    EXPECT_EQ(tc.Row(3), "line3");
    tc.console.PrintText("\x0bH");
    EXPECT_EQ(tc.screen().At(1, 1).character, 'H');
    // From column 2 after "H", two steps right put R in column 4. One step down puts D at row 2,
    // column 5. Of the two steps up the second has no effect at the top row, so U lands in row 1,
    // column 6, and two steps left from column 7 put L in column 5.
    tc.console.PrintText(
        "\x1c\x1c"
        "R\x1f"
        "D\x1e\x1e"
        "U\x1d\x1d"
        "L");
    EXPECT_EQ(tc.screen().At(1, 4).character, 'R');
    EXPECT_EQ(tc.screen().At(2, 5).character, 'D');
    EXPECT_EQ(tc.screen().At(1, 6).character, 'U');
    EXPECT_EQ(tc.screen().At(1, 5).character, 'L');
    tc.console.PrintText("\x0c");
    EXPECT_EQ(tc.Row(1), "");
    EXPECT_EQ(tc.Row(3), "");
    EXPECT_EQ(tc.screen().CursorRow(), 1);
}

TEST(ControlBytes, OtherLowBytesAreGlyphs) {
    TestConsole tc;
    tc.console.ClearScreen();
    // The explicit length keeps the zero byte in the string; without it the text would end after
    // two bytes. Column 5 at the end shows that each of the four bytes took one cell.
    tc.console.PrintText(std::string("\x01\x1b\x00\x7f", 4));
    EXPECT_EQ(tc.screen().At(1, 1).character, 0x01);
    EXPECT_EQ(tc.screen().At(1, 2).character, 0x1b);
    EXPECT_EQ(tc.screen().At(1, 3).character, 0x00);
    EXPECT_EQ(tc.screen().At(1, 4).character, 0x7f);
    EXPECT_EQ(tc.screen().CursorColumn(), 5);
}

}  // namespace
