// SPDX-License-Identifier: MIT
// DOS date and time words and the calendar: packing at the ends of the
// years that the words hold, unpacking words that no calendar has, and the
// memory of the last get's exact time.
#include "private/dos_date_words.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using dosfile::CalendarTime;
using dosfile::DosDateWords;

// A time outside the years is replaced as a whole, not just in its year: the last second of 1979
// becomes the first moment of 1980. The leap second 60 would halve to 30, but it is held at 29, so
// that it reads back as 58 and not as 60.
TEST(DosDateWords, PackHoldsTheYears1980To2107InTwoSecondSteps) {
    const struct {
        const char* label;
        CalendarTime local;
        DosDateWords words;
    } cases[] = {
        {"the first moment", {1980, 1, 1, 0, 0, 0}, {0x0021, 0x0000}},
        {"an odd second goes down",
         {2021, 6, 15, 13, 45, 31},
         {(41 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 15}},
        {"a leap second", {2016, 12, 31, 23, 59, 60}, {(36 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}},
        {"the last moment", {2107, 12, 31, 23, 59, 59}, {0xFF9F, 0xBF7D}},
        {"before 1980", {1979, 12, 31, 23, 59, 59}, {0x0021, 0x0000}},
        {"after 2107", {2108, 1, 1, 0, 0, 0}, {0xFF9F, 0xBF7D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dosfile::PackDateWords(c.local), c.words);
    }
}

// Each field is brought to its nearest valid value, and the limit for the day depends on the month
// and year. Month 15 becomes 12, so day 31 may stay, while day 31 of February becomes 29 in 1984
// and day 30 becomes 28 in 1985. Seconds stop at 58, the last even one.
TEST(DosDateWords, UnpackTakesTheNearestTimeThatACalendarHas) {
    const struct {
        const char* label;
        DosDateWords words;
        CalendarTime local;
    } cases[] = {
        {"words 0 and 0", {0x0000, 0x0000}, {1980, 1, 1, 0, 0, 0}},
        {"a plain time", {(3 << 9) | (1 << 5) | 2, (4 << 11) | (5 << 5) | 3}, {1983, 1, 2, 4, 5, 6}},
        {"month 13 and day 31 of a short month", {(4 << 9) | (15 << 5) | 31, 0}, {1984, 12, 31, 0, 0, 0}},
        {"day 31 of February in a leap year", {(4 << 9) | (2 << 5) | 31, 0}, {1984, 2, 29, 0, 0, 0}},
        {"day 30 of February in another year", {(5 << 9) | (2 << 5) | 30, 0}, {1985, 2, 28, 0, 0, 0}},
        {"hour 31, minute 63, second 62", {0x0021, 0xFFFF}, {1980, 1, 1, 23, 59, 58}},
        {"the last words", {0xFFFF, 0xBF7D}, {2107, 12, 31, 23, 59, 58}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dosfile::UnpackDateWords(c.words), c.local);
    }
}

TEST(DosDateWords, DaysInMonthKeepsTheGregorianLeapYears) {
    // 2100 is the year in the range of the words where a plain every-fourth-year rule goes wrong;
    // 2000 stays a leap year because 400 divides it.
    const std::pair<int, int> februaries[] = {{1980, 29}, {1981, 28}, {2000, 29}, {2100, 28}, {2104, 29}};
    for (const auto& [year, days] : februaries) {
        EXPECT_EQ(dosfile::DaysInMonth(year, 2), days) << year;
    }
    EXPECT_EQ(dosfile::DaysInMonth(2001, 4), 30);
    EXPECT_EQ(dosfile::DaysInMonth(2001, 12), 31);
}

TEST(DosDateWords, OnlyTheVeryWordsOfTheLastGetRecallItsMoment) {
    // An entry is found by file and words together, and a later get of the same file replaces the
    // earlier one.
    dosfile::RememberedTimes<int, std::string> times;
    const DosDateWords read{0x5ACF, 0x6DAF};
    EXPECT_FALSE(times.Recall(7, read).has_value()) << "nothing read yet";
    times.Remember(7, read, "first");
    times.Remember(7, read, "second");
    // File 8 gets the very words that file 7 is asked for below, so a lookup by words alone would
    // wrongly return "other file".
    times.Remember(8, DosDateWords{0x5ACF, 0x6DB0}, "other file");
    EXPECT_EQ(times.Recall(7, read), "second") << "the last get counts";
    EXPECT_FALSE(times.Recall(7, DosDateWords{0x5ACF, 0x6DB0}).has_value()) << "other words name their own time";
    EXPECT_FALSE(times.Recall(9, read).has_value()) << "another file";
}

}  // namespace
