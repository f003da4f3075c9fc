// SPDX-License-Identifier: MIT
// Folders held open on Windows. A typed name is made whole once (the
// current folder, '.' and '..', both separators), then every folder below
// the current one (below the root for a name from the root) is entered
// from the handle of the folder before it, so that nobody who owns a folder
// on the way can steer the walk elsewhere by swapping an entry for a link.
#include "win32/folders_win32.h"

#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "private/host_rules.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

namespace {

constexpr LONG StatusObjectNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG StatusObjectNameCollision = static_cast<LONG>(0xC0000035);
constexpr LONG StatusDeletePending = static_cast<LONG>(0xC0000056);
constexpr DWORD OpenForBackup = 0x00004000;  // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG SymlinkIsRelative = 1;       // SYMLINK_FLAG_RELATIVE
// As many links as the system itself follows in one name.
constexpr int MostLinks = 31;
// FileDispositionInfoEx (Windows 10), which the SDK's headers declare only
// for builds that require Windows 10.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Wine: it shows a host's symbolic link as what the link points to, and
// reports every file as its caller's. Its loader says so in an export.
bool HostHidesLinks() {
    static const bool hides = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return hides;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool FinalPathOf(HANDLE handle, std::wstring& path) {
    std::array<wchar_t, MAX_PATH> small{};
    DWORD length = ::GetFinalPathNameByHandleW(handle, small.data(), static_cast<DWORD>(small.size()), 0);
    if (length == 0) {
        return false;
    }
    if (length < small.size()) {
        path.assign(small.data(), length);
        return true;
    }
    path.assign(length, L'\0');
    length = ::GetFinalPathNameByHandleW(handle, path.data(), length, 0);
    path.resize(length);
    return length != 0;
}

namespace {

// The full form of a path, whatever its length: the current folder put in
// front, '.' and '..' taken out, '/' made '\'.
HostResult FullPath(const std::wstring& path, std::wstring& full) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return FromWin32Error(::GetLastError(), Direction::Read);
    }
    full.assign(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return FromWin32Error(::GetLastError(), Direction::Read);
    }
    full.resize(length);
    return HostResult::Ok();
}

// How much of a full path is its root, its last separator included: "C:\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\".
// 0 when it has none of these forms.
std::size_t RootLength(std::wstring_view full) {
    const auto after_parts = [full](std::size_t from, int parts) -> std::size_t {
        for (; parts > 0; --parts) {
            const std::size_t separator = full.find(L'\\', from);
            if (separator == std::wstring_view::npos) {
                return parts == 1 && from < full.size() ? full.size() : 0;
            }
            from = separator + 1;
        }
        return from;
    };
    if (full.starts_with(L"\\\\?\\")) {
        const std::wstring_view rest = full.substr(4);
        if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\') {
            return 7;
        }
        return SameText(rest.substr(0, std::min<std::size_t>(rest.size(), 4)), L"UNC\\") ? after_parts(8, 2)
                                                                                         : after_parts(4, 1);
    }
    if (full.starts_with(L"\\\\")) {
        return after_parts(2, 2);
    }
    return full.size() >= 3 && full[1] == L':' && full[2] == L'\\' ? 3 : 0;
}

// Opens a folder that the walk starts from by its path: the root, or the
// current folder, which the system itself holds for the process.
HostResult OpenStart(const std::wstring& path, Folder& folder) {
    const HANDLE opened = ::CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return FromWin32Error(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error, Direction::Read);
    }
    folder = std::make_shared<const FolderHandle>(opened);
    return HostResult::Ok();
}

bool IsCaller(PSID sid) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    std::array<std::uint8_t, 256> buffer{};
    DWORD length = 0;
    const bool caller =
        ::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length) != 0 &&
        ::EqualSid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, sid) != 0;
    ::CloseHandle(token);
    return caller;
}

// A link is followed only when it belongs to the user who runs the program,
// to the administrators or to the system: one that someone else put in a
// folder of theirs would lead this user wherever that someone likes. The
// owner is read through the link's own handle, never through its name.
bool MayFollow(const Folder& link) {
    if (HostHidesLinks()) {
        return false;
    }
    HANDLE reopened = INVALID_HANDLE_VALUE;
    if (!OpenIn(Place{link, L""}, READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, OpenForBackup,
                Direction::Read, reopened)
             .IsOk()) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetSecurityInfo(reopened, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                         nullptr, &descriptor);
    ::CloseHandle(reopened);
    const bool trusted = read == ERROR_SUCCESS && owner != nullptr &&
                         (::IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
                          ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0 || IsCaller(owner));
    ::LocalFree(descriptor);
    return trusted;
}

// The text of a junction or a directory symbolic link, as the Win32 form
// of an absolute path ("\\?\C:\..."), or relative to the link's folder.
bool LinkText(const Folder& link, std::wstring& text, bool& relative) {
    std::vector<std::uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD length = 0;
    if (::DeviceIoControl(link->Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                          static_cast<DWORD>(buffer.size()), &length, nullptr) == 0 ||
        length < 16) {
        return false;
    }
    const auto word = [&](std::size_t at) { return static_cast<std::size_t>(buffer[at] | (buffer[at + 1] << 8)); };
    ULONG tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    // The reparse header, then the offset and length of the substitute
    // name, then those of the name to print, then for a symbolic link its
    // flags, then the names.
    std::size_t names = 16;
    relative = false;
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        ULONG flags = 0;
        std::memcpy(&flags, buffer.data() + 16, sizeof flags);
        relative = (flags & SymlinkIsRelative) != 0;
        names = 20;
    } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return false;
    }
    const std::size_t offset = word(8);
    const std::size_t bytes = word(10);
    if (names + offset + bytes > length || bytes % 2 != 0) {
        return false;
    }
    text.assign(bytes / 2, L'\0');
    std::memcpy(text.data(), buffer.data() + names + offset, bytes);
    if (!relative) {
        if (!text.starts_with(L"\\??\\")) {
            return false;
        }
        text.replace(0, 4, L"\\\\?\\");
    }
    return true;
}

HostResult Walk(std::vector<Folder>& folders, std::wstring_view path, int& links_left);

// Follows a link among the folders: its text walked as the typed name is,
// with every link on the way looked at again.
HostResult Follow(std::vector<Folder>& folders, const Folder& link, int& links_left) {
    std::wstring text;
    bool relative = false;
    if (--links_left < 0 || !MayFollow(link) || !LinkText(link, text, relative)) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    if (relative) {
        return Walk(folders, text, links_left);
    }
    const std::size_t root = RootLength(text);
    Folder start;
    if (root == 0) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    if (const HostResult opened = OpenStart(text.substr(0, root), start); !opened.IsOk()) {
        return opened;
    }
    folders.assign(1, start);
    return Walk(folders, std::wstring_view(text).substr(root), links_left);
}

// Steps from the last folder into one of its folders.
HostResult Enter(std::vector<Folder>& folders, std::wstring_view component, int& links_left) {
    if (component.empty() || component == L".") {
        return HostResult::Ok();
    }
    // Only in a link's text: the folder that the walk came from.
    if (component == L"..") {
        if (folders.size() > 1) {
            folders.pop_back();
        }
        return HostResult::Ok();
    }
    const Place place{folders.back(), std::wstring(component)};
    HANDLE opened = INVALID_HANDLE_VALUE;
    const HostResult result = OpenIn(place, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, OpenForBackup,
                                     Direction::Read, opened);
    if (!result.IsOk()) {
        return result == HostResult::Refused(DosError::FileNotFound) ? HostResult::Refused(DosError::PathNotFound)
                                                                     : result;
    }
    const Folder inner = std::make_shared<const FolderHandle>(opened);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
        return FromWin32Error(::GetLastError(), Direction::Read);
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)) {
        return Follow(folders, inner, links_left);
    }
    // A file in the directory part, or a link that the system followed
    // although asked for the link itself, whose owner it cannot show.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !CheckOpenedItself(place, opened).IsOk()) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    folders.push_back(inner);
    return HostResult::Ok();
}

HostResult Walk(std::vector<Folder>& folders, std::wstring_view path, int& links_left) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos) {
            end = path.size();
        }
        if (const HostResult entered = Enter(folders, path.substr(start, end - start), links_left); !entered.IsOk()) {
            return entered;
        }
        start = end + 1;
    }
    return HostResult::Ok();
}

// How much of a full path the walk may start from: the current folder, as
// far as the name stays in it, for a name typed relative to it (as the
// POSIX build starts there); the root for any other.
std::size_t TrustedStart(std::string_view typed, const std::wstring& full, std::size_t root) {
    if (typed.empty() || IsSeparator(typed.front()) || NamesDrive(typed)) {
        return root;
    }
    std::wstring current;
    if (const DWORD needed = ::GetCurrentDirectoryW(0, nullptr); needed != 0) {
        current.assign(needed, L'\0');
        current.resize(::GetCurrentDirectoryW(needed, current.data()));
    }
    if (!current.ends_with(L'\\')) {
        current += L'\\';
    }
    std::size_t common = root;
    for (std::size_t at = root; at < std::min(full.size(), current.size()); ++at) {
        if (full[at] == L'\\' && current[at] == L'\\' &&
            SameText(std::wstring_view(full).substr(0, at + 1), std::wstring_view(current).substr(0, at + 1))) {
            common = at + 1;
        }
    }
    return common;
}

}  // namespace

FolderHandle::~FolderHandle() {
    ::CloseHandle(handle_);
}

HostResult FromNtStatus(LONG status, Direction direction) {
    if (status == StatusObjectNameCollision) {
        return FromWin32Error(ERROR_FILE_EXISTS, direction);
    }
    return FromWin32Error(::RtlNtStatusToDosError(status), direction);
}

HostResult OpenIn(const Place& place, DWORD access, DWORD share, DWORD disposition, DWORD options, Direction direction,
                  HANDLE& opened, PSECURITY_DESCRIPTOR security) {
    opened = INVALID_HANDLE_VALUE;
    // The attributes are asked for with every access, as CreateFileW asks
    // for them, so that what was opened can always be looked at.
    if (place.entry.size() * sizeof(wchar_t) > 0xFFFE) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    UNICODE_STRING name{};
    name.Buffer = const_cast<wchar_t*>(place.entry.data());
    name.Length = static_cast<USHORT>(place.entry.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, place.folder->Get(), security);
    IO_STATUS_BLOCK done{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(
        &handle, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &done, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0) {
        opened = handle;
        return HostResult::Ok();
    }
    // An entry on its way out names no file for an open, and takes its name
    // still for a create.
    if (status == StatusDeletePending) {
        return HostResult::Refused(disposition == FILE_OPEN ? DosError::FileNotFound : DosError::AccessDenied);
    }
    if (status == StatusObjectNameNotFound) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    return FromNtStatus(status, direction);
}

HostResult ForEachEntry(const Folder& folder,
                        const std::function<bool(std::wstring_view name, DWORD attributes)>& visit) {
    HANDLE listing = INVALID_HANDLE_VALUE;
    const HostResult opened = OpenIn(Place{folder, L""}, FILE_LIST_DIRECTORY, ShareAll, FILE_OPEN, FILE_DIRECTORY_FILE,
                                     Direction::Read, listing);
    if (!opened.IsOk()) {
        return opened;
    }
    alignas(FILE_ID_BOTH_DIR_INFO) std::array<std::uint8_t, 16384> buffer{};
    HostResult result = HostResult::Ok();
    bool stopped = false;
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo; !stopped; kind = FileIdBothDirectoryInfo) {
        if (::GetFileInformationByHandleEx(listing, kind, buffer.data(), static_cast<DWORD>(buffer.size())) == 0) {
            if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
                result = FromWin32Error(error, Direction::Read);
            }
            break;
        }
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            const std::wstring_view entry_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (visit(entry_name, entry->FileAttributes)) {
                stopped = true;
                break;
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            at += entry->NextEntryOffset;
        }
    }
    ::CloseHandle(listing);
    return result;
}

HostResult CheckOpenedItself(const Place& place, HANDLE opened) {
    if (!HostHidesLinks()) {
        return HostResult::Ok();
    }
    std::wstring folder;
    std::wstring reached;
    if (!FinalPathOf(place.folder->Get(), folder) || !FinalPathOf(opened, reached)) {
        return HostResult::Ok();
    }
    if (!folder.ends_with(L'\\')) {
        folder += L'\\';
    }
    return SameText(reached, folder + place.entry) ? HostResult::Ok() : HostResult::Refused(DosError::AccessDenied);
}

HostResult OpenFolderOf(std::string_view name, DWORD share, Folder& folder, std::wstring& last) {
    std::wstring full;
    if (const HostResult made = FullPath(WideFromTyped(name), full); !made.IsOk()) {
        return made;
    }
    const std::size_t root = RootLength(full);
    const std::size_t last_separator = full.find_last_of(L'\\');
    if (root == 0 || last_separator == std::wstring::npos || last_separator + 1 < root) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    last = full.substr(last_separator + 1);
    const std::size_t start = std::min(TrustedStart(name, full, root), last_separator + 1);
    std::vector<Folder> folders(1);
    if (const HostResult opened = OpenStart(full.substr(0, start), folders.front()); !opened.IsOk()) {
        return opened;
    }
    int links_left = MostLinks;
    const std::wstring_view inner = std::wstring_view(full).substr(start, last_separator + 1 - start);
    if (const HostResult walked = Walk(folders, inner, links_left); !walked.IsOk()) {
        return walked;
    }
    // The folder again, through its own handle, to list it and to hold it
    // in place; where another open keeps it from being held so, it is
    // held as the walk held it.
    const Place itself{folders.back(), L""};
    HANDLE held = INVALID_HANDLE_VALUE;
    constexpr std::array<DWORD, 2> Accesses{FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                            FILE_TRAVERSE | FILE_READ_ATTRIBUTES};
    for (const DWORD access : Accesses) {
        for (const DWORD sharing : {share, ShareAll}) {
            if (held == INVALID_HANDLE_VALUE &&
                OpenIn(itself, access, sharing, FILE_OPEN, FILE_DIRECTORY_FILE | OpenForBackup, Direction::Read, held)
                    .IsOk()) {
                folder = std::make_shared<const FolderHandle>(held);
            }
        }
    }
    if (held == INVALID_HANDLE_VALUE) {
        folder = folders.back();
    }
    return HostResult::Ok();
}

HostResult Dispose(HANDLE file) {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (::SetFileInformationByHandle(file, DispositionInfoEx, &now, sizeof now) != 0) {
        return HostResult::Ok();
    }
    FILE_DISPOSITION_INFO on_close{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &on_close, sizeof on_close) != 0
               ? HostResult::Ok()
               : FromWin32Error(::GetLastError(), Direction::Write);
}

}  // namespace dosfile::win32
