// SPDX-License-Identifier: MIT
// DOS's packed date and time words and the calendar fields they stand for,
// the same on every system: how a local time packs into the words, how any
// pair of words unpacks into a time that a calendar has, and the memory
// that lets a set of the very words of the last get put back the exact time.
#ifndef TALVEK_DOSFILE_PRIVATE_DOS_DATE_WORDS_H
#define TALVEK_DOSFILE_PRIVATE_DOS_DATE_WORDS_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace dosfile {

// A local time by its calendar fields: month 1..12, day 1..31, hour 0..23,
// minute and second 0..59.
struct CalendarTime {
    int year = 1980;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend constexpr bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The two words as DOS keeps them in a directory entry: the date as
// year-1980 (7 bits), month (4) and day (5), the time as hour (5),
// minute (6) and second/2 (5).
struct DosDateWords {
    std::uint16_t date = 0;
    std::uint16_t time = 0;

    friend constexpr bool operator==(const DosDateWords&, const DosDateWords&) = default;
};

inline constexpr int FirstDosYear = 1980;
inline constexpr int LastDosYear = FirstDosYear + 127;

[[nodiscard]] constexpr bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month is 1..12.
[[nodiscard]] constexpr int DaysInMonth(int year, int month) {
    constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The words of a local time. They hold the years 1980 to 2107 in steps of
// two seconds: an earlier time reads as the first moment that they hold, a
// later one as the last, and a leap second as the second before it.
[[nodiscard]] constexpr DosDateWords PackDateWords(const CalendarTime& local) {
    const auto date = [](int year, int month, int day) {
        return static_cast<std::uint16_t>(((year - FirstDosYear) << 9) | (month << 5) | day);
    };
    const auto time = [](int hour, int minute, int second) {
        return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2));
    };
    if (local.year < FirstDosYear) {
        return DosDateWords{date(FirstDosYear, 1, 1), 0};
    }
    if (local.year > LastDosYear) {
        return DosDateWords{date(LastDosYear, 12, 31), time(23, 59, 58)};
    }
    return DosDateWords{date(local.year, local.month, local.day), time(local.hour, local.minute, local.second)};
}

// The local time that the words name. DOS keeps whatever words it is
// given; fields that no calendar has (month 0, day 0, hour 24 ...) become
// the nearest valid value, so words 0 and 0 give 1 January 1980.
[[nodiscard]] constexpr CalendarTime UnpackDateWords(DosDateWords words) {
    CalendarTime local;
    local.year = FirstDosYear + (words.date >> 9);
    local.month = std::clamp((words.date >> 5) & 0x0F, 1, 12);
    local.day = std::clamp(words.date & 0x1F, 1, DaysInMonth(local.year, local.month));
    local.hour = std::min(words.time >> 11, 23);
    local.minute = std::min((words.time >> 5) & 0x3F, 59);
    local.second = std::min((words.time & 0x1F) * 2, 58);
    return local;
}

// What the last get of each file read: the words and the exact moment
// behind them, which the system keeps much finer than in two-second steps.
// Identity tells one file from another (it needs an order); Moment is the
// system's own time of a file.
template <typename Identity, typename Moment>
class RememberedTimes {
public:
    void Remember(const Identity& file, DosDateWords words, const Moment& moment) {
        times_.insert_or_assign(file, Entry{words, moment});
    }

    // The moment that the last get of this file read, if it gave these very
    // words; other words name a time of their own.
    [[nodiscard]] std::optional<Moment> Recall(const Identity& file, DosDateWords words) const {
        const auto found = times_.find(file);
        if (found == times_.end() || !(found->second.words == words)) {
            return std::nullopt;
        }
        return found->second.moment;
    }

private:
    struct Entry {
        DosDateWords words;
        Moment moment;
    };
    std::map<Identity, Entry> times_;
};

}  // namespace dosfile

#endif
