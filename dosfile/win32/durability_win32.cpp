// SPDX-License-Identifier: MIT
// What the transform's journal asks of an open file on Windows: which file
// it is, its exact time, and how its writes reach the disk.
#include <windows.h>

#include "private/host.h"
#include "private/host_rules.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"

namespace dosfile::host {

namespace {

using win32::Direction;
using win32::LastError;

// FILETIME counts 100-nanosecond steps from 1601; the journal keeps
// seconds and nanoseconds from 1970.
constexpr std::int64_t StepsPerSecond = 10'000'000;
constexpr std::int64_t StepsFrom1601To1970 = 116'444'736'000'000'000;

}  // namespace

// Windows writes a file back on its own schedule; FlushFileBuffers at the
// end does the rest, so nothing is started early.
HostResult StartWriteback(FileHandle handle, std::int64_t, std::int64_t) {
    return win32::FindOpen(handle) == nullptr ? HostResult::Refused(DosError::InvalidHandle) : HostResult::Ok();
}

// NTFS keeps the entries of a folder in its own journal, which makes a new
// or removed entry durable with the file system's next commit; a folder
// cannot be flushed like a file.
HostResult SyncFolderOf(FileHandle handle) {
    return win32::FindOpen(handle) == nullptr ? HostResult::Refused(DosError::InvalidHandle) : HostResult::Ok();
}

HostResult IdentityOf(FileHandle handle, LastingIdentity& identity) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file->handle, &info) == 0) {
        return LastError(Direction::Read);
    }
    // The volume's serial number is the file system's own, which a drive
    // keeps under any letter, and NTFS numbers each use of a file record
    // anew in the index. The creation time is left out: anyone may set it,
    // and Wine takes it from a time that every write changes.
    identity = LastingIdentity{};
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return HostResult::Ok();
}

HostResult GetExactTime(FileHandle handle, std::int64_t& seconds, std::int32_t& nanoseconds) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    FILETIME modified{};
    if (::GetFileTime(file->handle, nullptr, nullptr, &modified) == 0) {
        return LastError(Direction::Read);
    }
    const auto steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(modified.dwHighDateTime) << 32) |
                                                 modified.dwLowDateTime) -
                       StepsFrom1601To1970;
    seconds = steps >= 0 ? steps / StepsPerSecond : (steps - StepsPerSecond + 1) / StepsPerSecond;
    nanoseconds = static_cast<std::int32_t>((steps - seconds * StepsPerSecond) * 100);
    return HostResult::Ok();
}

HostResult SetExactTime(FileHandle handle, std::int64_t seconds, std::int32_t nanoseconds) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const auto steps = static_cast<std::uint64_t>(seconds * StepsPerSecond + nanoseconds / 100 + StepsFrom1601To1970);
    FILETIME modified{static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
    return NoteChange(::SetFileTime(file->handle, nullptr, nullptr, &modified) != 0 ? HostResult::Ok()
                                                                                    : LastError(Direction::Write));
}

}  // namespace dosfile::host
