// SPDX-License-Identifier: MIT
// The date and time services on Windows: a file's modification time as DOS
// words in local time, and the exact time put back when a set gives the
// very words of the last get.
#include <windows.h>

#include "private/dos_date_words.h"
#include "private/host.h"
#include "private/host_rules.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"

namespace dosfile::host {

using win32::Direction;
using win32::LastError;

namespace {

// The local time of a moment as DOS words, by the daylight saving rule of
// that date (as the POSIX build reads it).
bool PackLocalTime(const FILETIME& moment, DosDateWords& words) {
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (::FileTimeToSystemTime(&moment, &universal) == 0 ||
        ::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) {
        return false;
    }
    words =
        PackDateWords(CalendarTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond});
    return true;
}

// The moment that DOS words name in local time.
bool UnpackLocalTime(DosDateWords words, FILETIME& moment) {
    const CalendarTime fields = UnpackDateWords(words);
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(fields.year);
    local.wMonth = static_cast<WORD>(fields.month);
    local.wDay = static_cast<WORD>(fields.day);
    local.wHour = static_cast<WORD>(fields.hour);
    local.wMinute = static_cast<WORD>(fields.minute);
    local.wSecond = static_cast<WORD>(fields.second);
    SYSTEMTIME universal{};
    return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) != 0 &&
           ::SystemTimeToFileTime(&universal, &moment) != 0;
}

// DOS words hold two-second steps, Windows 100 ns.
RememberedTimes<win32::FileIdentity, FILETIME>& Remembered() {
    static RememberedTimes<win32::FileIdentity, FILETIME> times;
    return times;
}

}  // namespace

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    FILETIME modified{};
    win32::FileIdentity identity;
    if (::GetFileTime(file->handle, nullptr, nullptr, &modified) == 0) {
        return LastError(Direction::Read);
    }
    const HostResult identified = win32::IdentityOf(file->handle, identity);
    if (!identified.IsOk()) {
        return identified;
    }
    DosDateWords words;
    if (!PackLocalTime(modified, words)) {
        return LastError(Direction::Read);
    }
    Remembered().Remember(identity, words, modified);
    date_word = words.date;
    time_word = words.time;
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    win32::FileIdentity identity;
    const HostResult identified = win32::IdentityOf(file->handle, identity);
    if (!identified.IsOk()) {
        return identified;
    }
    const DosDateWords words{date_word, time_word};
    FILETIME modified{};
    if (const std::optional<FILETIME> remembered = Remembered().Recall(identity, words)) {
        modified = *remembered;
    } else if (!UnpackLocalTime(words, modified)) {
        return HostResult::DriveError(CriticalError::GeneralFailure);
    }
    return NoteChange(::SetFileTime(file->handle, nullptr, nullptr, &modified) != 0 ? HostResult::Ok()
                                                                                    : LastError(Direction::Write));
}

TimeOfDay CurrentTimeOfDay() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 10};
}

}  // namespace dosfile::host
