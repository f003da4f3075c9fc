// SPDX-License-Identifier: MIT
// The text services: the command tail, capitalising, finding and cutting.
#include "dosfile/text_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dosfile::ProgramTail;

TEST(ReadCommandTail, DropsOneLeadingBlankAndKeepsCase) {
    struct Case {
        std::string tail;
        std::string expected;
    };
    // One blank at most is removed, so "  a" keeps its second one, and a leading tab is part of
    // the text.
    const Case cases[] = {
        {"", ""}, {" ", ""}, {" Report.TXT /C", "Report.TXT /C"}, {"  a", " a"}, {"\ta", "\ta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // The filler 'x' would show up in any place that the call leaves unwritten.
        std::string buffer(128, 'x');
        // A value that no case expects, so a length left unset fails.
        std::int16_t length = -1;
        dosfile::ReadCommandTail(ProgramTail{c.tail, c.tail}, buffer, length);
        EXPECT_EQ(length, static_cast<std::int16_t>(c.expected.size()));
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
        // Everything behind the text must be blank: "Report.TXT /C" takes 13 places and leaves 115
        // blanks.
        EXPECT_EQ(buffer.substr(c.expected.size()), std::string(128 - c.expected.size(), ' '));
    }
}

// The length reported is that of the text stored, 4, and not the 8 characters that were offered.
TEST(ReadCommandTail, NeverWritesPastAShortBuffer) {
    std::string buffer(4, 'x');
    std::int16_t length = 0;
    dosfile::ReadCommandTail(ProgramTail{" abcdefgh", " abcdefgh"}, buffer, length);
    EXPECT_EQ(buffer, "abcd");
    EXPECT_EQ(length, 4);
}

TEST(CapitaliseWords, LettersAfterDelimitersOnly) {
    struct Case {
        std::string text;
        std::string delimiters;
        std::string expected;
    };
    // The start of the text counts as a word start, except with an empty delimiter list, where
    // nothing changes. A digit uses up the word start, so "1abc" stays. The 0x84 literal is split
    // because a hex escape would take "bc" as further digits.
    const Case cases[] = {
        {"hello big world", " ", "Hello Big World"},
        {"a-b c", "-", "A-B c"},
        {"abc", "", "abc"},
        {"1abc", " ", "1abc"},
        {"\x84"
         "bc",
         " ",
         "\x84"
         "bc"},
        {"c:\\dir\\file.txt", " ", "C:\\dir\\file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The call changes its text in place, so it works on a copy of the constant case.
        std::string text = c.text;
        dosfile::CapitaliseWords(text, c.delimiters);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(FindLast, RightmostWholeOccurrence) {
    struct Case {
        std::string text;
        std::string pattern;
        std::int16_t expected;
    };
    // Positions count from 1 and 0 means not found: the second backslash of C:\DIR\FILE is
    // character 7. A match cut off by the end of the text ("CX" in "ABC") and an empty pattern
    // both give 0.
    const Case cases[] = {
        {"C:\\DIR\\FILE", "\\", 7}, {"FILE", "\\", 0}, {"A:FILE", "\\", 0}, {"\\", "\\", 1},
        {"ABCABC", "BC", 5},        {"ABC", "CX", 0},  {"ABC", "", 0},      {"", "A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.pattern);
        std::int16_t result = -1;
        dosfile::FindLast(result, 1, c.text, c.pattern);
        EXPECT_EQ(result, c.expected);
    }
}

TEST(TakeParts, CopyAndBlankFillWithinTheDestination) {
    std::string destination(7, ' ');
    dosfile::TakeLeftPart(destination, "C:\\DIR\\FILE", 7);
    EXPECT_EQ(destination, "C:\\DIR\\");
    std::string empty;
    dosfile::TakeLeftPart(empty, "C:\\DIR\\FILE", 0);
    EXPECT_EQ(empty, "");
    std::string five(5, ' ');
    // The source has fewer characters than asked for, so blanks fill all the rest of the
    // destination, including the place beyond the count of 4.
    dosfile::TakeLeftPart(five, "AB", 4);
    EXPECT_EQ(five, "AB   ");
    std::string right(4, 'x');
    dosfile::TakeRightPart(right, "C:\\DIR\\FILE", 4);
    EXPECT_EQ(right, "FILE");
    std::string short_destination(2, ' ');
    // Asking for 9 characters with room for 2 keeps the rightmost two.
    dosfile::TakeRightPart(short_destination, "FILE", 9);
    EXPECT_EQ(short_destination, "LE");
}

}  // namespace
