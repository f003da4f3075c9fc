// SPDX-License-Identifier: MIT
// The run's pinned target on Windows. The name is resolved once, to one
// entry spelt as the folder holds it, and the file is opened once as
// itself (never through a reparse point) for its identity: the volume's
// serial number and the file index. Every later call on that name goes to
// that entry and acts only while it still names that file; attributes are
// set and the file deleted through handles of it.
#include "win32/pinned_target_win32.h"

#include <optional>

#include "private/host_rules.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens the entry itself, a directory too, never what a link points to.
constexpr DWORD AsItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// FileDispositionInfoEx (Windows 10), which the SDK's headers declare only
// for builds that require Windows 10.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

struct PinnedTarget {
    // The name as given, and its directory part as typed.
    std::string name;
    std::string directory;
    // The folder that holds the chosen entry (ending in a separator), and
    // the entry as the folder spells it.
    std::wstring folder;
    std::wstring entry;
    // The file, open for its attributes only: a handle with delete access
    // would refuse every other open that does not share deletion. Closed
    // once the file is deleted.
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileIdentity identity;
    // The folder, open with a share mode that allows no deletion, so that
    // nobody can move it away or put another in its place while the run
    // holds it (Wine holds only its own programs to that). None when it
    // could not be opened so.
    HANDLE folder_handle = INVALID_HANDLE_VALUE;
};

std::optional<PinnedTarget>& Pin() {
    static std::optional<PinnedTarget> pin;
    return pin;
}

// The directory part of a typed name: up to its last separator, or its
// drive, or nothing.
std::string_view TypedDirectory(std::string_view name) {
    const std::size_t last = name.find_last_of("/\\");
    if (last != std::string_view::npos) {
        return name.substr(0, last + 1);
    }
    return NamesDrive(name) ? name.substr(0, 2) : std::string_view();
}

// An entry that names no file any more, or one about to go.
bool IsGone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DELETE_PENDING;
}

// Opens an entry as itself, only if it names the file of this identity;
// FileNotFound when it names another file or none.
HostResult OpenIfSame(const std::wstring& path, DWORD access, const FileIdentity& identity, Direction direction,
                      HANDLE& opened) {
    opened = ::CreateFileW(path.c_str(), access, ShareAll, nullptr, OPEN_EXISTING, AsItself, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return IsGone(error) ? HostResult::Refused(DosError::FileNotFound) : FromWin32Error(error, direction);
    }
    FileIdentity found;
    HostResult result = IdentityOf(opened, found);
    if (result.IsOk() && found != identity) {
        result = HostResult::Refused(DosError::FileNotFound);
    }
    if (!result.IsOk()) {
        ::CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
    }
    return result;
}

// Marks an open file for deletion: at once where the system can remove
// the name while other handles are open, else when the last one closes.
HostResult Dispose(HANDLE file) {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (::SetFileInformationByHandle(file, DispositionInfoEx, &now, sizeof now) != 0) {
        return HostResult::Ok();
    }
    FILE_DISPOSITION_INFO on_close{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &on_close, sizeof on_close) != 0
               ? HostResult::Ok()
               : LastError(Direction::Write);
}

// The full form of a path, whatever its length.
HostResult FullPath(const std::wstring& path, std::wstring& full) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return LastError(Direction::Read);
    }
    full.assign(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return LastError(Direction::Read);
    }
    full.resize(length);
    return HostResult::Ok();
}

// The entry that a name resolves to, as its folder spells it: the system
// matches the last component in any case, and the run keeps that one
// match, whatever else comes to match later.
HostResult ChooseEntry(std::string_view name, std::wstring& folder, std::wstring& entry) {
    std::wstring path;
    if (const HostResult resolved = WidePath(name, path); !resolved.IsOk()) {
        return resolved;
    }
    if (HasWildcards(name)) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    std::wstring full;
    if (const HostResult made = FullPath(path, full); !made.IsOk()) {
        return made;
    }
    const std::size_t last = full.find_last_of(L'\\');
    if (last == std::wstring::npos) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(full.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES
                   ? HostResult::Refused(DosError::FileNotFound)
                   : FromWin32Error(error, Direction::Read);
    }
    ::FindClose(search);
    if (!IsDosEntry(found.dwFileAttributes)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    folder = full.substr(0, last + 1);
    entry = folder + found.cFileName;
    return HostResult::Ok();
}

// Opens the chosen entry once, for the attributes (to write them too
// where that is granted), and takes the identity of what it opened.
HostResult OpenPinned(PinnedTarget& pin) {
    pin.handle = ::CreateFileW(pin.entry.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, ShareAll, nullptr,
                               OPEN_EXISTING, AsItself, nullptr);
    if (pin.handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        pin.handle =
            ::CreateFileW(pin.entry.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, AsItself, nullptr);
    }
    if (pin.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return IsGone(error) ? HostResult::Refused(DosError::FileNotFound) : FromWin32Error(error, Direction::Read);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    HostResult result = HostResult::Ok();
    if (::GetFileType(pin.handle) != FILE_TYPE_DISK) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else if (::GetFileInformationByHandle(pin.handle, &info) == 0) {
        result = LastError(Direction::Read);
    } else if (!IsDosEntry(info.dwFileAttributes)) {
        result = HostResult::Refused(DosError::AccessDenied);
    }
    if (!result.IsOk()) {
        ::CloseHandle(pin.handle);
        pin.handle = INVALID_HANDLE_VALUE;
        return result;
    }
    pin.identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return HostResult::Ok();
}

// Holds the pinned folder, where the system lets it.
void HoldFolder(PinnedTarget& pin) {
    pin.folder_handle =
        ::CreateFileW(pin.folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void Release(PinnedTarget& pin) {
    for (HANDLE* held : {&pin.handle, &pin.folder_handle}) {
        if (*held != INVALID_HANDLE_VALUE) {
            ::CloseHandle(*held);
            *held = INVALID_HANDLE_VALUE;
        }
    }
}

}  // namespace

Pinned PinnedPath(std::string_view name, std::wstring& path) {
    const std::optional<PinnedTarget>& pin = Pin();
    if (!pin) {
        return Pinned::No;
    }
    if (name == pin->name) {
        path = pin->entry;
        return Pinned::Target;
    }
    if (TypedDirectory(name) != pin->directory || name.size() == pin->directory.size()) {
        return Pinned::No;
    }
    path = pin->folder + WideFromTyped(name.substr(pin->directory.size()));
    return Pinned::Beside;
}

bool PinnedFolder(std::wstring& folder, std::wstring& entry_name) {
    const std::optional<PinnedTarget>& pin = Pin();
    if (!pin) {
        return false;
    }
    folder = pin->folder;
    entry_name = pin->entry.substr(pin->folder.size());
    return true;
}

HostResult CheckPinned(DWORD& attributes) {
    const PinnedTarget& pin = *Pin();
    // Deleted by this run: its entry may still wait for another handle to
    // close, and the system would call that access denied.
    if (pin.handle == INVALID_HANDLE_VALUE) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    HANDLE opened = INVALID_HANDLE_VALUE;
    const HostResult same = OpenIfSame(pin.entry, FILE_READ_ATTRIBUTES, pin.identity, Direction::Read, opened);
    if (!same.IsOk()) {
        return same;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(opened, &info) != 0;
    const HostResult result = read ? HostResult::Ok() : LastError(Direction::Read);
    ::CloseHandle(opened);
    attributes = info.dwFileAttributes;
    return result;
}

HostResult CheckPinnedHandle(HANDLE opened) {
    FileIdentity found;
    const HostResult identified = IdentityOf(opened, found);
    if (!identified.IsOk()) {
        return identified;
    }
    return found == Pin()->identity ? HostResult::Ok() : HostResult::Refused(DosError::FileNotFound);
}

HostResult SetPinnedAttributes(DWORD attributes) {
    const PinnedTarget& pin = *Pin();
    if (pin.handle == INVALID_HANDLE_VALUE) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    // Times of 0 leave the file's times as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return ::SetFileInformationByHandle(pin.handle, FileBasicInfo, &basic, sizeof basic) != 0
               ? HostResult::Ok()
               : LastError(Direction::Write);
}

HostResult DeletePinned() {
    PinnedTarget& pin = *Pin();
    if (pin.handle == INVALID_HANDLE_VALUE) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    HANDLE deleting = INVALID_HANDLE_VALUE;
    HostResult result = OpenIfSame(pin.entry, DELETE | FILE_READ_ATTRIBUTES, pin.identity, Direction::Write, deleting);
    if (!result.IsOk()) {
        return result;
    }
    result = Dispose(deleting);
    ::CloseHandle(deleting);
    if (result.IsOk()) {
        // The pin's own handle would keep a deletion on close waiting.
        ::CloseHandle(pin.handle);
        pin.handle = INVALID_HANDLE_VALUE;
    }
    return result;
}

HostResult DeleteEntryOf(const std::wstring& path, HANDLE expected, bool has_delete_access) {
    FileIdentity identity;
    if (const HostResult identified = IdentityOf(expected, identity); !identified.IsOk()) {
        return identified;
    }
    const DWORD access = has_delete_access ? FILE_READ_ATTRIBUTES : DELETE | FILE_READ_ATTRIBUTES;
    HANDLE opened = INVALID_HANDLE_VALUE;
    HostResult result = OpenIfSame(path, access, identity, Direction::Write, opened);
    if (result.IsOk()) {
        result = Dispose(has_delete_access ? expected : opened);
        ::CloseHandle(opened);
    }
    return result;
}

}  // namespace dosfile::win32

namespace dosfile::host {

HostResult PinTarget(std::string_view name) {
    UnpinTarget();
    win32::PinnedTarget pin;
    pin.name = name;
    pin.directory = win32::TypedDirectory(name);
    HostResult result = win32::ChooseEntry(name, pin.folder, pin.entry);
    if (result.IsOk()) {
        win32::HoldFolder(pin);
        result = win32::OpenPinned(pin);
    }
    if (result.IsOk()) {
        win32::Pin() = std::move(pin);
    } else {
        win32::Release(pin);
    }
    return result;
}

void UnpinTarget() {
    std::optional<win32::PinnedTarget>& pin = win32::Pin();
    if (pin) {
        win32::Release(*pin);
    }
    pin.reset();
}

HostResult DeleteOpened(FileHandle handle) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return NoteChange(win32::DeleteEntryOf(file->entry, file->handle, file->deletable));
}

}  // namespace dosfile::host
