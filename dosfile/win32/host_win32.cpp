// SPDX-License-Identifier: MIT
// The DOS file services on Windows. Most of DOS is still native here: the
// attribute bits, case-insensitive names, both separators, drive letters,
// DOS wildcards and DOS's error numbers. What is left is to refuse what is
// no DOS file (devices, links and other reparse points) and to keep the
// exact modification time across a transform.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <map>
#include <string>
#include <tuple>

#include "dosfile/name_services.h"
#include "private/host.h"
#include "private/host_rules.h"
#include "win32/error_table.h"
#include "win32/wide_text.h"

namespace dosfile::host {

namespace {

using win32::Direction;
using win32::FromWin32Error;

constexpr DWORD DosBits = ReadOnlyBit | HiddenBit | SystemBit | SubdirectoryBit | ArchiveBit;
// Bits that a DOS attribute word cannot express and a set must not clear.
constexpr DWORD KeptBits = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD SharedAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The most that one ReadFile or WriteFile is asked for; less is a short transfer.
constexpr std::size_t LargestTransfer = DWORD{1} << 30;

HostResult LastError(Direction direction) {
    return FromWin32Error(::GetLastError(), direction);
}

// ---------------------------------------------------------------------------
// Names

// The wide form of a name for the system. A name that ends in a separator
// names no file; a DOS device name (NUL, CON, COM1, also with a folder or
// an extension) resolves into the device namespace and is refused, as the
// device that it is would be.
HostResult WidePath(std::string_view name, std::wstring& path) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    if (IsSeparator(name.back())) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    path = win32::WideFromTyped(name);
    // A drive that does not exist is a missing path, as DOS answers it (Wine
    // would say file not found).
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]) != 0 &&
        ::GetDriveTypeW((path.substr(0, 2) + L"\\").c_str()) == DRIVE_NO_ROOT_DIR) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    std::array<wchar_t, MAX_PATH + 1> full{};
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
        return LastError(Direction::Read);
    }
    if (length < full.size() && std::wstring_view(full.data(), length).starts_with(L"\\\\.\\")) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    return HostResult::Ok();
}

// Only files and directories are DOS files. A link, junction or other
// reparse point is refused too, so that no service acts on another file
// than the one named.
bool IsDosEntry(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool IsDirectory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReadOnly(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::uint16_t AttributeWord(DWORD attributes) {
    return static_cast<std::uint16_t>(attributes & DosBits);
}

// The system's attributes of an existing file or directory. 'missing' is
// set instead of an error when the last component does not exist.
HostResult LookupEntry(const std::wstring& path, DWORD& attributes, bool& missing) {
    missing = false;
    attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND;
        // Wine answers so for a FIFO, a socket or a device node: entries
        // that exist but are no DOS files.
        if (error == ERROR_INVALID_PARAMETER) {
            return HostResult::Refused(DosError::AccessDenied);
        }
        return missing ? HostResult::Ok() : FromWin32Error(error, Direction::Read);
    }
    return IsDosEntry(attributes) ? HostResult::Ok() : HostResult::Refused(DosError::AccessDenied);
}

// Resolves a name to an existing regular file or directory.
HostResult ResolveTarget(std::string_view name, std::wstring& path, DWORD& attributes) {
    HostResult result = WidePath(name, path);
    bool missing = false;
    if (result.IsOk()) {
        result = LookupEntry(path, attributes, missing);
    }
    return result.IsOk() && missing ? HostResult::Refused(DosError::FileNotFound) : result;
}

// ---------------------------------------------------------------------------
// Handles

struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set by a create or a write: the file gets its archive bit on close.
    bool written = false;
};

HandleTable<OpenFile>& OpenFiles() {
    static HandleTable<OpenFile> files;
    return files;
}

OpenFile* FindOpen(FileHandle handle) {
    return OpenFiles().Find(handle);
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

using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;

HostResult IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return LastError(Direction::Read);
    }
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return HostResult::Ok();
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
// lock's own open file instead (a duplicate shares the position, which the
// writers never rely on: they transfer at offsets).
HANDLE ReopenLocked(const std::wstring& path) {
    const HeldLock& held = Held();
    if (!held.exclusive) {
        return INVALID_HANDLE_VALUE;
    }
    // Opening for the attributes alone meets no share mode.
    const HANDLE probe = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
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
    return duplicate;
}

// Opens a path. A reparse point is opened as itself, never followed, and
// whatever was opened must be a file on a disk, else it is closed unread.
HostResult OpenChecked(const std::wstring& path, DWORD access, DWORD disposition, bool written, FileHandle& handle,
                       DWORD share = SharedAccess) {
    HANDLE opened = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION && disposition == OPEN_EXISTING) {
        opened = ReopenLocked(path);
        if (opened == INVALID_HANDLE_VALUE) {
            ::SetLastError(ERROR_SHARING_VIOLATION);
        }
    }
    if (opened == INVALID_HANDLE_VALUE) {
        const bool creates = disposition != OPEN_EXISTING;
        return LastError(creates ? Direction::Write : Direction::Read);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    HostResult result = HostResult::Ok();
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else if (::GetFileInformationByHandle(opened, &info) == 0) {
        result = LastError(Direction::Read);
    } else if (!IsDosEntry(info.dwFileAttributes) || IsDirectory(info.dwFileAttributes)) {
        result = HostResult::Refused(DosError::AccessDenied);
    }
    if (!result.IsOk()) {
        ::CloseHandle(opened);
        return result;
    }
    handle = NextHandleNumber();
    OpenFiles().Add(handle, OpenFile{opened, written});
    return HostResult::Ok();
}

// Refuses what DOS would not open for writing: a directory or a read-only
// file (the read-only bit would stop Windows too, with the same answer).
HostResult CheckWritable(DWORD attributes) {
    return IsDirectory(attributes) || IsReadOnly(attributes) ? HostResult::Refused(DosError::AccessDenied)
                                                             : HostResult::Ok();
}

// Resolves a name that is about to be opened for writing, perhaps created:
// an existing entry must be a writable file.
HostResult LookupForWriting(std::string_view name, std::wstring& path, bool& missing) {
    HostResult result = WidePath(name, path);
    DWORD found = 0;
    if (result.IsOk()) {
        result = LookupEntry(path, found, missing);
    }
    if (result.IsOk() && !missing) {
        result = CheckWritable(found);
    }
    return result;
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

// ---------------------------------------------------------------------------
// Dates and times

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The local time of a moment as DOS words, by the daylight saving rule of
// that date (as the POSIX build reads it); moments before 1980 or after
// 2107 read as the nearest time that the words can hold.
bool PackLocalTime(const FILETIME& moment, std::uint16_t& date_word, std::uint16_t& time_word) {
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    FILETIME local_moment{};
    if (::FileTimeToSystemTime(&moment, &universal) == 0 ||
        ::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) {
        return false;
    }
    if (local.wYear < 1980) {
        date_word = (1 << 5) | 1;
        time_word = 0;
    } else if (local.wYear > 2107) {
        date_word = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time_word = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    } else if (::SystemTimeToFileTime(&local, &local_moment) == 0 ||
               ::FileTimeToDosDateTime(&local_moment, &date_word, &time_word) == 0) {
        return false;
    }
    return true;
}

// The moment that DOS words name in local time. DOS keeps whatever words
// it is given; fields that no calendar has (month 0, day 0, hour 24 ...)
// become the nearest valid value, so words 0 and 0 give 1 January 1980.
bool UnpackLocalTime(std::uint16_t date_word, std::uint16_t time_word, FILETIME& moment) {
    SYSTEMTIME local{};
    const int year = 1980 + (date_word >> 9);
    const int month = std::clamp((date_word >> 5) & 0x0F, 1, 12);
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(std::clamp(date_word & 0x1F, 1, DaysInMonth(year, month)));
    local.wHour = static_cast<WORD>(std::min(time_word >> 11, 23));
    local.wMinute = static_cast<WORD>(std::min((time_word >> 5) & 0x3F, 59));
    local.wSecond = static_cast<WORD>(std::min((time_word & 0x1F) * 2, 58));
    SYSTEMTIME universal{};
    return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) != 0 &&
           ::SystemTimeToFileTime(&universal, &moment) != 0;
}

// What the last get of a file read, so that a set of the same words puts
// back that exact time: DOS words hold two-second steps, Windows 100 ns.
struct RememberedTime {
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    FILETIME modified{};
};

std::map<FileIdentity, RememberedTime>& RememberedTimes() {
    static std::map<FileIdentity, RememberedTime> times;
    return times;
}

}  // namespace

// ---------------------------------------------------------------------------
// Name services

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes) {
    std::wstring path;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, path, found);
    if (result.IsOk()) {
        attributes = AttributeWord(found);
    }
    return result;
}

HostResult SetAttributes(std::string_view name, std::uint16_t attributes) {
    std::wstring path;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, path, found);
    if (!result.IsOk()) {
        return result;
    }
    // DOS sets neither the volume label bit nor a change of the entry's kind.
    if ((attributes & VolumeLabelBit) != 0 || ((attributes & SubdirectoryBit) != 0) != IsDirectory(found)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    DWORD wanted = (attributes & (ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit)) | (found & KeptBits);
    if (wanted == 0) {
        wanted = FILE_ATTRIBUTE_NORMAL;
    }
    return NoteChange(::SetFileAttributesW(path.c_str(), wanted) != 0 ? HostResult::Ok() : LastError(Direction::Write));
}

HostResult Delete(std::string_view name) {
    std::wstring path;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, path, found);
    if (!result.IsOk()) {
        return result;
    }
    // DOS deletes no directory and no read-only file.
    if (IsDirectory(found) || IsReadOnly(found)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    return NoteChange(::DeleteFileW(path.c_str()) != 0 ? HostResult::Ok() : LastError(Direction::Write));
}

// The system matches the wildcards as DOS did ("*.*" is every name); the
// mask is then applied to each entry found, skipping "." and "..", links
// and devices. A name without wildcards is looked up directly, as the
// transform does before every chunk, and refused when it is no DOS file.
HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    std::wstring path;
    const HostResult resolved = WidePath(name, path);
    if (!resolved.IsOk()) {
        return resolved;
    }
    if (!HasWildcards(name)) {
        DWORD found = 0;
        bool missing = false;
        const HostResult looked_up = LookupEntry(path, found, missing);
        if (!looked_up.IsOk() || missing) {
            return missing ? HostResult::Refused(DosError::NoMoreFiles) : looked_up;
        }
        return MaskAdmits(mask, AttributeWord(found)) ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
    }
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES
                   ? HostResult::Refused(DosError::NoMoreFiles)
                   : FromWin32Error(error, Direction::Read);
    }
    HostResult result = HostResult::Refused(DosError::NoMoreFiles);
    for (;;) {
        const std::wstring_view entry_name(entry.cFileName);
        if (entry_name != L"." && entry_name != L".." && IsDosEntry(entry.dwFileAttributes) &&
            MaskAdmits(mask, AttributeWord(entry.dwFileAttributes))) {
            result = HostResult::Ok();
            break;
        }
        if (::FindNextFileW(search, &entry) == 0) {
            if (::GetLastError() != ERROR_NO_MORE_FILES) {
                result = LastError(Direction::Read);
            }
            break;
        }
    }
    ::FindClose(search);
    return result;
}

// ---------------------------------------------------------------------------
// Handle services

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
    std::wstring path;
    DWORD found = 0;
    HostResult result = ResolveTarget(name, path, found);
    if (result.IsOk()) {
        result = access == GENERIC_READ
                     ? (IsDirectory(found) ? HostResult::Refused(DosError::AccessDenied) : HostResult::Ok())
                     : CheckWritable(found);
    }
    return result.IsOk() ? OpenChecked(path, access, OPEN_EXISTING, false, handle) : result;
}

HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle) {
    std::wstring path;
    bool missing = false;
    HostResult result = LookupForWriting(name, path, missing);
    FileHandle opened = -1;
    if (result.IsOk()) {
        // An existing file is emptied through its handle: CREATE_ALWAYS would
        // refuse a hidden or system file.
        result = OpenChecked(path, GENERIC_READ | GENERIC_WRITE, missing ? CREATE_NEW : OPEN_EXISTING, true, opened);
    }
    if (!result.IsOk()) {
        return result;
    }
    // Made, or about to be emptied.
    NoteFileChanged();
    const HANDLE file = OpenFiles().Find(opened)->handle;
    if (!missing && ::SetEndOfFile(file) == 0) {
        result = LastError(Direction::Write);
    }
    // A new or emptied file counts as written: archive is among its bits.
    const DWORD wanted = (attributes & (ReadOnlyBit | HiddenBit | SystemBit)) | FILE_ATTRIBUTE_ARCHIVE;
    if (result.IsOk() && ::SetFileAttributesW(path.c_str(), wanted) == 0) {
        result = LastError(Direction::Write);
    }
    if (!result.IsOk()) {
        OpenFiles().Remove(opened);
        ::CloseHandle(file);
        return result;
    }
    handle = opened;
    return HostResult::Ok();
}

HostResult CreateNew(std::string_view name, FileHandle& handle) {
    std::wstring path;
    const HostResult result = WidePath(name, path);
    // CREATE_NEW refuses any entry of that name, a dangling link included.
    return result.IsOk() ? NoteChange(OpenChecked(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, false, handle))
                         : result;
}

HostResult Close(FileHandle handle) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const OpenFile closing = *file;
    OpenFiles().Remove(handle);
    if (Held().handle == handle) {
        Held() = HeldLock{};
    }
    if (closing.written) {
        MarkArchived(closing.handle);
    }
    return ::CloseHandle(closing.handle) != 0 ? HostResult::Ok()
                                              : LastError(closing.written ? Direction::Write : Direction::Read);
}

// The lock is the share mode of its handle: while it is open, no other
// open of the file may write (for an exclusive lock, none may read with a
// share mode that denies this one's writing). Windows holds every program
// to it, not only other runs of this one.
HostResult OpenLocked(std::string_view name, LockKind kind, FileHandle& handle) {
    std::wstring path;
    DWORD found = 0;
    HostResult result = ResolveTarget(name, path, found);
    if (result.IsOk() && IsDirectory(found)) {
        result = HostResult::Refused(DosError::AccessDenied);
    }
    const bool exclusive = kind == LockKind::Exclusive;
    const DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    FileHandle opened = -1;
    if (result.IsOk()) {
        result = OpenChecked(path, access, OPEN_EXISTING, false, opened, FILE_SHARE_READ | FILE_SHARE_DELETE);
    }
    if (!result.IsOk()) {
        return result;
    }
    HeldLock held;
    held.handle = opened;
    held.system_handle = FindOpen(opened)->handle;
    held.exclusive = exclusive;
    result = IdentityOf(held.system_handle, held.identity);
    if (!result.IsOk()) {
        OpenFiles().Remove(opened);
        ::CloseHandle(held.system_handle);
        return result;
    }
    Held() = held;
    handle = opened;
    return HostResult::Ok();
}

HostResult CountNames(FileHandle handle, std::uint32_t& names) {
    const OpenFile* file = FindOpen(handle);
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

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : (from == SeekFrom::Current ? FILE_CURRENT : FILE_END);
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER moved{};
    if (::SetFilePointerEx(file->handle, distance, &moved, method) == 0) {
        return LastError(Direction::Read);
    }
    position = moved.QuadPart;
    return HostResult::Ok();
}

namespace {

// One read or write of a handle, at its position or, given an offset, at
// that offset (a positioned transfer moves the handle's position too).
template <typename Transfer>
HostResult TransferOnce(FileHandle handle, Direction direction, const std::int64_t* offset, std::size_t& done,
                        Transfer transfer) {
    OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    if (offset != nullptr && *offset < 0) {
        return FromWin32Error(ERROR_NEGATIVE_SEEK, direction);
    }
    OVERLAPPED at{};
    if (offset != nullptr) {
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(*offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(*offset) >> 32);
    }
    DWORD moved = 0;
    // A positioned read at or past the end says so with an error; DOS and
    // the POSIX build answer a transfer of no bytes.
    if (transfer(file->handle, offset != nullptr ? &at : nullptr, moved) == 0 &&
        !(direction == Direction::Read && ::GetLastError() == ERROR_HANDLE_EOF)) {
        return LastError(direction);
    }
    if (direction == Direction::Write) {
        file->written = true;
        if (moved > 0) {
            NoteFileChanged();
        }
    }
    done = moved;
    return HostResult::Ok();
}

DWORD Asked(std::size_t size) {
    return static_cast<DWORD>(std::min(size, LargestTransfer));
}

HostResult ReadSpan(FileHandle handle, const std::int64_t* offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Read, offset, done, [&](HANDLE file, OVERLAPPED* at, DWORD& moved) {
        return ::ReadFile(file, buffer.data(), Asked(buffer.size()), &moved, at);
    });
}

HostResult WriteSpan(FileHandle handle, const std::int64_t* offset, std::span<const std::uint8_t> buffer,
                     std::size_t& done) {
    return TransferOnce(handle, Direction::Write, offset, done, [&](HANDLE file, OVERLAPPED* at, DWORD& moved) {
        return ::WriteFile(file, buffer.data(), Asked(buffer.size()), &moved, at);
    });
}

}  // namespace

HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done) {
    return ReadSpan(handle, nullptr, buffer, done);
}

HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return WriteSpan(handle, nullptr, buffer, done);
}

HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return ReadSpan(handle, &offset, buffer, done);
}

HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return WriteSpan(handle, &offset, buffer, done);
}

HostResult Sync(FileHandle handle) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return ::FlushFileBuffers(file->handle) != 0 ? HostResult::Ok() : LastError(Direction::Write);
}

// Windows caches a file in pages, and a device may prefer larger sectors
// than that: the larger of the two. A system that cannot tell the sector
// size (before Windows 8) leaves the page.
HostResult BlockSize(FileHandle handle, std::int64_t& bytes) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    bytes = system.dwPageSize;
    FILE_STORAGE_INFO storage{};
    if (::GetFileInformationByHandleEx(file->handle, FileStorageInfo, &storage, sizeof storage) != 0) {
        bytes = std::max<std::int64_t>(bytes, storage.PhysicalBytesPerSectorForPerformance);
    }
    return HostResult::Ok();
}

// ---------------------------------------------------------------------------
// Date and time

HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    FILETIME modified{};
    FileIdentity identity;
    if (::GetFileTime(file->handle, nullptr, nullptr, &modified) == 0) {
        return LastError(Direction::Read);
    }
    const HostResult identified = IdentityOf(file->handle, identity);
    if (!identified.IsOk()) {
        return identified;
    }
    if (!PackLocalTime(modified, date_word, time_word)) {
        return LastError(Direction::Read);
    }
    RememberedTimes()[identity] = RememberedTime{date_word, time_word, modified};
    return HostResult::Ok();
}

HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word) {
    const OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    FileIdentity identity;
    const HostResult identified = IdentityOf(file->handle, identity);
    if (!identified.IsOk()) {
        return identified;
    }
    FILETIME modified{};
    const auto remembered = RememberedTimes().find(identity);
    if (remembered != RememberedTimes().end() && remembered->second.date_word == date_word &&
        remembered->second.time_word == time_word) {
        modified = remembered->second.modified;
    } else if (!UnpackLocalTime(date_word, time_word, modified)) {
        return HostResult::DriveError(CriticalError::GeneralFailure);
    }
    return NoteChange(::SetFileTime(file->handle, nullptr, nullptr, &modified) != 0 ? HostResult::Ok()
                                                                                    : LastError(Direction::Write));
}

HostResult StartWriteback(FileHandle, std::int64_t, std::int64_t) {
    return HostResult::Ok();
}

HostResult SyncFolderOf(FileHandle) {
    return HostResult::Ok();
}

HostResult IdentityOf(FileHandle handle, std::uint64_t& volume, std::uint64_t& index) {
    volume = 0;
    index = static_cast<std::uint64_t>(handle);
    return HostResult::Ok();
}

HostResult GetExactTime(FileHandle, std::int64_t&, std::int32_t&) {
    return HostResult::Refused(DosError::InvalidFunction);
}

HostResult SetExactTime(FileHandle, std::int64_t, std::int32_t) {
    return HostResult::Refused(DosError::InvalidFunction);
}

HostResult PinTarget(std::string_view) {
    return HostResult::Ok();
}

void UnpinTarget() {}

HostResult DeleteOpened(FileHandle) {
    return HostResult::Refused(DosError::InvalidFunction);
}

TimeOfDay CurrentTimeOfDay() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 10};
}

}  // namespace dosfile::host
