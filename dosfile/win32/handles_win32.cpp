// SPDX-License-Identifier: MIT
// The handle services on Windows that open, create, lock and close files.
// Whatever is opened must be a file on a disk, never a device and never
// the target of a link.
#include "win32/handles_win32.h"

#include <winternl.h>

#include "private/host_rules.h"
#include "win32/names_win32.h"
#include "win32/pinned_target_win32.h"

namespace dosfile::win32 {

namespace {

constexpr DWORD SharedAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;

HandleTable<OpenFile>& OpenFiles() {
    static HandleTable<OpenFile> files;
    return files;
}

// The lowest number that is free, from 5 on, as DOS numbers its handles
// after the five standard ones.
FileHandle NextHandleNumber() {
    FileHandle number = 5;
    for (const auto& [taken, file] : OpenFiles().Entries()) {
        if (taken != number) {
            break;
        }
        ++number;
    }
    return number;
}

// The lock that this process holds: a handle whose share mode denies
// writing to every other open, and the file it is on.
struct HeldLock {
    FileHandle handle = -1;
    HANDLE system_handle = INVALID_HANDLE_VALUE;
    bool exclusive = false;
    FileIdentity identity;
};

HeldLock& Held() {
    static HeldLock held;
    return held;
}

// The share mode of an exclusive lock also denies this process's own opens
// for writing. Such an open of the locked file gets a second handle to the
// lock's own open file instead, which shares the lock handle's position.
HANDLE ReopenLocked(const Place& place, std::shared_ptr<KnownPosition>& position) {
    const HeldLock& held = Held();
    if (!held.exclusive) {
        return INVALID_HANDLE_VALUE;
    }
    // Opening for the attributes alone meets no share mode.
    HANDLE probe = INVALID_HANDLE_VALUE;
    if (!OpenIn(place, FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, Direction::Read, probe)
             .IsOk()) {
        return INVALID_HANDLE_VALUE;
    }
    FileIdentity identity;
    const bool same = IdentityOf(probe, identity).IsOk() && identity == held.identity;
    ::CloseHandle(probe);
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (!same || ::DuplicateHandle(::GetCurrentProcess(), held.system_handle, ::GetCurrentProcess(), &duplicate, 0,
                                   FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    ::SetLastError(ERROR_SUCCESS);
    position = FindOpen(held.handle)->position;
    return duplicate;
}

// Opens an entry. A reparse point is opened as itself, never followed, and
// whatever was opened must be a file on a disk, else it is closed unread.
// 'disposition' is the native one: FILE_OPEN or FILE_CREATE.
HostResult OpenChecked(const Place& place, DWORD access, DWORD disposition, bool written, FileHandle& handle,
                       DWORD share = SharedAccess) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    const Direction direction = disposition == FILE_OPEN ? Direction::Read : Direction::Write;
    HostResult result = OpenIn(place, access, share, disposition, FILE_NON_DIRECTORY_FILE, direction, opened);
    OpenFile file;
    file.written = written;
    file.place = place;
    file.deletable = (access & DELETE) != 0;
    if (result == HostResult::Refused(DosError::SharingViolation) && disposition == FILE_OPEN) {
        opened = ReopenLocked(place, file.position);
        file.deletable = false;
        result = opened == INVALID_HANDLE_VALUE ? result : HostResult::Ok();
    }
    if (!result.IsOk()) {
        return result;
    }
    file.handle = opened;
    FILE_BASIC_INFO basic{};
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else if (::GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic) == 0) {
        result = LastError(Direction::Read);
    } else if (!IsDosEntry(basic.FileAttributes) || IsDirectory(basic.FileAttributes)) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else {
        result = CheckOpenedItself(place, opened);
    }
    if (!result.IsOk()) {
        ::CloseHandle(opened);
        return result;
    }
    handle = NextHandleNumber();
    OpenFiles().Add(handle, file);
    return HostResult::Ok();
}

// Gives up a handle that a service opened and then could not complete.
void Discard(FileHandle handle) {
    const HANDLE system_handle = FindOpen(handle)->handle;
    OpenFiles().Remove(handle);
    ::CloseHandle(system_handle);
}

// An open of the pinned target's name must have reached the pinned file;
// one that reached another is given up unused.
HostResult KeepIfPinned(std::string_view name, HostResult opened, FileHandle handle) {
    if (!opened.IsOk() || !IsPinnedTarget(name)) {
        return opened;
    }
    const HostResult same = CheckPinnedHandle(FindOpen(handle)->handle);
    if (!same.IsOk()) {
        Discard(handle);
    }
    return same;
}

// The archive bit that DOS gives a file whose content was written. NTFS
// and FAT set it themselves; this covers file systems that do not.
void MarkArchived(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE) != 0) {
        return;
    }
    // Times of 0 leave the file's times as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes | FILE_ATTRIBUTE_ARCHIVE;
    static_cast<void>(::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic));
}

}  // namespace

OpenFile* FindOpen(FileHandle handle) {
    return OpenFiles().Find(handle);
}

FileHandle AddOpen(const OpenFile& file) {
    const FileHandle handle = NextHandleNumber();
    OpenFiles().Add(handle, file);
    return handle;
}

HostResult IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return LastError(Direction::Read);
    }
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return HostResult::Ok();
}

HostResult IndexOf(HANDLE handle, std::uint64_t& index) {
    IO_STATUS_BLOCK done{};
    LARGE_INTEGER number{};
    const NTSTATUS status =
        ::NtQueryInformationFile(handle, &done, &number, sizeof number,
                                 static_cast<FILE_INFORMATION_CLASS>(6));  // FileInternalInformation
    if (status < 0) {
        return FromNtStatus(status, Direction::Read);
    }
    index = static_cast<std::uint64_t>(number.QuadPart);
    return HostResult::Ok();
}

}  // namespace dosfile::win32

namespace dosfile::host {

using win32::Direction;
using win32::FindOpen;
using win32::IsDirectory;
using win32::LastError;
using win32::OpenChecked;

HostResult Open(std::string_view name, std::uint8_t access_mode, FileHandle& handle) {
    DWORD access = 0;
    switch (access_mode & 0x07) {
    case 0:
        access = GENERIC_READ;
        break;
    case 1:
        access = GENERIC_WRITE;
        break;
    case 2:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        return HostResult::Refused(DosError::InvalidAccessCode);
    }
    win32::Place place;
    DWORD found = 0;
    HostResult result = win32::ResolveTarget(name, place, found);
    if (result.IsOk()) {
        result = access == GENERIC_READ
                     ? (IsDirectory(found) ? HostResult::Refused(DosError::AccessDenied) : HostResult::Ok())
                     : win32::CheckWritable(found);
    }
    if (result.IsOk()) {
        result = OpenChecked(place, access, FILE_OPEN, false, handle);
        result = win32::KeepIfPinned(name, result, handle);
    }
    return result;
}

HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle) {
    win32::Place place;
    bool missing = false;
    HostResult result = win32::LookupForWriting(name, place, missing);
    FileHandle opened = -1;
    if (result.IsOk()) {
        // An existing file is emptied through its handle: CREATE_ALWAYS would
        // refuse a hidden or system file.
        result = OpenChecked(place, GENERIC_READ | GENERIC_WRITE, missing ? FILE_CREATE : FILE_OPEN, true, opened);
        result = win32::KeepIfPinned(name, result, opened);
    }
    if (!result.IsOk()) {
        return result;
    }
    // Made, or about to be emptied.
    NoteFileChanged();
    const HANDLE file = FindOpen(opened)->handle;
    if (!missing && ::SetEndOfFile(file) == 0) {
        result = LastError(Direction::Write);
    }
    // A new or emptied file counts as written: archive is among its bits.
    // They are set on the file just opened, whatever its name names by now
    // (times of 0 leave the file's times as they are).
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & (ReadOnlyBit | HiddenBit | SystemBit)) | FILE_ATTRIBUTE_ARCHIVE;
    if (result.IsOk() && ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        result = LastError(Direction::Write);
    }
    if (!result.IsOk()) {
        win32::Discard(opened);
        return result;
    }
    handle = opened;
    return HostResult::Ok();
}

HostResult CreateNew(std::string_view name, FileHandle& handle) {
    win32::Place place;
    const HostResult result = win32::Locate(name, place);
    // FILE_CREATE refuses any entry of that name, a dangling link included.
    // The handle may delete what it made (DeleteOpened).
    return result.IsOk()
               ? NoteChange(OpenChecked(place, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE, false, handle))
               : result;
}

HostResult Close(FileHandle handle) {
    const win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const win32::OpenFile closing = *file;
    win32::OpenFiles().Remove(handle);
    if (win32::Held().handle == handle) {
        win32::Held() = win32::HeldLock{};
        win32::ReleasePinnedHold();
    }
    if (closing.written) {
        win32::MarkArchived(closing.handle);
    }
    return ::CloseHandle(closing.handle) != 0 ? HostResult::Ok()
                                              : LastError(closing.written ? Direction::Write : Direction::Read);
}

// The lock is the share mode of its handle: while it is open, no other
// open of the file may write (for an exclusive lock, none may read with a
// share mode that denies this one's writing). Windows holds every program
// to it, not only other runs of this one.
HostResult OpenLocked(std::string_view name, LockKind kind, FileHandle& handle) {
    win32::Place place;
    DWORD found = 0;
    HostResult result = win32::ResolveTarget(name, place, found);
    if (result.IsOk() && IsDirectory(found)) {
        result = HostResult::Refused(DosError::AccessDenied);
    }
    const bool exclusive = kind == LockKind::Exclusive;
    const DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    FileHandle opened = -1;
    if (result.IsOk()) {
        result = OpenChecked(place, access, FILE_OPEN, false, opened, FILE_SHARE_READ | FILE_SHARE_DELETE);
        result = win32::KeepIfPinned(name, result, opened);
    }
    if (!result.IsOk()) {
        return result;
    }
    win32::HeldLock held;
    held.handle = opened;
    held.system_handle = FindOpen(opened)->handle;
    held.exclusive = exclusive;
    result = win32::IdentityOf(held.system_handle, held.identity);
    if (!result.IsOk()) {
        win32::Discard(opened);
        return result;
    }
    win32::Held() = held;
    if (exclusive && win32::IsPinnedTarget(name)) {
        win32::HoldPinnedInPlace();
    }
    handle = opened;
    return HostResult::Ok();
}

HostResult CountNames(FileHandle handle, std::uint32_t& names) {
    const win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file->handle, &info) == 0) {
        return LastError(Direction::Read);
    }
    names = info.nNumberOfLinks;
    return HostResult::Ok();
}

}  // namespace dosfile::host
