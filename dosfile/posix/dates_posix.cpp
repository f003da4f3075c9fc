// SPDX-License-Identifier: MIT
// A file's date and time as DOS's packed words, in local time, and the time
// of day. A set of the very words that the last get of a file produced puts
// back the exact time that get read, to the nanosecond.
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <optional>

#include "posix/posix_host.h"
#include "posix/system_calls.h"
#include "private/dos_date_words.h"

namespace dosfile::host {

namespace {

using posix::Direction;
using posix::LastError;

// The local time of a moment as DOS words; a moment that the system
// cannot tell in local time reads as the nearest end of what they hold.
DosDateWords PackLocalTime(std::time_t moment) {
    struct tm local {};
    if (localtime_r(&moment, &local) == nullptr) {
        return PackDateWords(CalendarTime{moment < 0 ? FirstDosYear - 1 : LastDosYear + 1});
    }
    return PackDateWords(
        CalendarTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

// The moment that DOS words name in local time.
std::time_t UnpackLocalTime(DosDateWords words) {
    const CalendarTime calendar = UnpackDateWords(words);
    struct tm local {};
    local.tm_year = calendar.year - 1900;
    local.tm_mon = calendar.month - 1;
    local.tm_mday = calendar.day;
    local.tm_hour = calendar.hour;
    local.tm_min = calendar.minute;
    local.tm_sec = calendar.second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// What the last get of each file read, so that a set of the same words
// puts back that exact time: DOS words hold two-second steps, files
// nanoseconds.
RememberedTimes<posix::FileIdentity, struct timespec>& Remembered() {
    static RememberedTimes<posix::FileIdentity, struct timespec> times;
    return times;
}

}  // namespace

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    const DosDateWords words = PackLocalTime(info.st_mtim.tv_sec);
    Remembered().Remember(posix::FileIdentity::Of(info), words, info.st_mtim);
    date_word = words.date;
    time_word = words.time;
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    const DosDateWords words{date_word, time_word};
    if (const std::optional<struct timespec> remembered = Remembered().Recall(posix::FileIdentity::Of(info), words)) {
        times[1] = *remembered;
    } else {
        const std::time_t moment = UnpackLocalTime(words);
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
