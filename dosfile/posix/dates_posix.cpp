// SPDX-License-Identifier: MIT
// A file's date and time as DOS's packed words, in local time, and the time
// of day. A set of the very words that the last get of a file produced puts
// back the exact time that get read, to the nanosecond.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::host {

namespace {

using posix::Direction;
using posix::LastError;

constexpr std::uint16_t PackDateWord(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

constexpr std::uint16_t PackTimeWord(int hours, int minutes, int seconds) {
    return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The local time of a moment as DOS words; moments before 1980 or after
// 2107 read as the nearest time that the words can hold.
void PackLocalTime(std::time_t moment, std::uint16_t& date_word, std::uint16_t& time_word) {
    struct tm local {};
    const bool known = localtime_r(&moment, &local) != nullptr;
    const int year = known ? local.tm_year + 1900 : (moment < 0 ? 1980 : 2108);
    if (!known || year < 1980) {
        date_word = PackDateWord(1980, 1, 1);
        time_word = 0;
    } else if (year > 2107) {
        date_word = PackDateWord(2107, 12, 31);
        time_word = PackTimeWord(23, 59, 58);
    } else {
        date_word = PackDateWord(year, local.tm_mon + 1, local.tm_mday);
        time_word = PackTimeWord(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
    }
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The moment that DOS words name in local time. DOS keeps whatever words
// it is given; fields that no calendar has (month 0, day 0, hour 24 ...)
// become the nearest valid value, so words 0 and 0 give 1 January 1980.
std::time_t UnpackLocalTime(std::uint16_t date_word, std::uint16_t time_word) {
    const int year = 1980 + (date_word >> 9);
    const int month = std::clamp((date_word >> 5) & 0x0F, 1, 12);
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = std::clamp(date_word & 0x1F, 1, DaysInMonth(year, month));
    local.tm_hour = std::min(time_word >> 11, 23);
    local.tm_min = std::min((time_word >> 5) & 0x3F, 59);
    local.tm_sec = std::min((time_word & 0x1F) * 2, 58);
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// What the last get of a file read, so that a set of the same words puts
// back that exact time: DOS words hold two-second steps, files nanoseconds.
struct RememberedTime {
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    struct timespec modified {};
};

std::map<posix::FileIdentity, RememberedTime>& RememberedTimes() {
    static std::map<posix::FileIdentity, RememberedTime> times;
    return times;
}

}  // namespace

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    PackLocalTime(info.st_mtim.tv_sec, date_word, time_word);
    RememberedTimes()[posix::FileIdentity::Of(info)] = RememberedTime{date_word, time_word, info.st_mtim};
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    const auto remembered = RememberedTimes().find(posix::FileIdentity::Of(info));
    if (remembered != RememberedTimes().end() && remembered->second.date_word == date_word &&
        remembered->second.time_word == time_word) {
        times[1] = remembered->second.modified;
    } else {
        const std::time_t moment = UnpackLocalTime(date_word, time_word);
        if (moment == static_cast<std::time_t>(-1)) {
            return HostResult::DriveError(CriticalError::GeneralFailure);
        }
        times[1].tv_sec = moment;
    }
    return NoteChange(posix::Futimens(handle, times.data()) == 0 ? HostResult::Ok() : LastError(Direction::Write));
}

HostResult GetExactTime(FileHandle handle, std::int64_t& seconds, std::int32_t& nanoseconds) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    seconds = info.st_mtim.tv_sec;
    nanoseconds = static_cast<std::int32_t>(info.st_mtim.tv_nsec);
    return HostResult::Ok();
}

HostResult SetExactTime(FileHandle handle, std::int64_t seconds, std::int32_t nanoseconds) {
    if (posix::FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<std::time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    return NoteChange(posix::Futimens(handle, times.data()) == 0 ? HostResult::Ok() : LastError(Direction::Write));
}

TimeOfDay CurrentTimeOfDay() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10'000'000)};
}

}  // namespace dosfile::host
