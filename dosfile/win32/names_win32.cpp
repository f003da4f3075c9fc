// SPDX-License-Identifier: MIT
// Names on Windows. Most of DOS is still native here: case-insensitive
// names, both separators, drive letters and DOS's error numbers. What is
// left is to reach every entry through the folder that holds it, and to
// refuse what is no DOS file: devices, links and other reparse points.
#include "win32/names_win32.h"

#include <array>
#include <cwctype>

#include "private/host_rules.h"
#include "win32/pinned_target_win32.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

namespace {

constexpr DWORD OpenForBackup = 0x00004000;  // FILE_OPEN_FOR_BACKUP_INTENT

// What the system makes of a name before any folder is looked at: a drive
// that does not exist, or a device.
HostResult CheckName(std::string_view name) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    if (IsSeparator(name.back())) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    const std::wstring path = WideFromTyped(name);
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

}  // namespace

HostResult LocateAfresh(std::string_view name, DWORD share, Place& place) {
    if (const HostResult checked = CheckName(name); !checked.IsOk()) {
        return checked;
    }
    return OpenFolderOf(name, share, place.folder, place.entry);
}

HostResult Locate(std::string_view name, Place& place) {
    if (const HostResult checked = CheckName(name); !checked.IsOk()) {
        return checked;
    }
    // The pinned target's name and the names beside it go to its folder.
    if (PinnedPlace(name, place) != Pinned::No) {
        return HostResult::Ok();
    }
    return OpenFolderOf(name, ShareAll, place.folder, place.entry);
}

HostResult OpenEntry(const Place& place, DWORD access, Direction direction, HANDLE& opened, DWORD& attributes) {
    HostResult result =
        OpenIn(place, access | FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, OpenForBackup, direction, opened);
    if (!result.IsOk()) {
        return result;
    }
    FILE_BASIC_INFO basic{};
    // Wine opens a FIFO, a socket or a device node of the host: entries
    // that exist but are no DOS files.
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else if (::GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic) == 0) {
        result = LastError(direction);
    } else if (!IsDosEntry(basic.FileAttributes)) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else {
        result = CheckOpenedItself(place, opened);
    }
    if (!result.IsOk()) {
        ::CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
        return result;
    }
    attributes = basic.FileAttributes;
    return HostResult::Ok();
}

HostResult LookupEntry(const Place& place, DWORD& attributes, bool& missing) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    const HostResult result = OpenEntry(place, 0, Direction::Read, opened, attributes);
    missing = result == HostResult::Refused(DosError::FileNotFound);
    if (result.IsOk()) {
        ::CloseHandle(opened);
    }
    return missing ? HostResult::Ok() : result;
}

HostResult ResolveTarget(std::string_view name, Place& place, DWORD& attributes) {
    HostResult result = Locate(name, place);
    if (result.IsOk() && IsPinnedTarget(name)) {
        return CheckPinned(attributes);
    }
    bool missing = false;
    if (result.IsOk()) {
        result = LookupEntry(place, attributes, missing);
    }
    return result.IsOk() && missing ? HostResult::Refused(DosError::FileNotFound) : result;
}

HostResult CheckWritable(DWORD attributes) {
    return IsDirectory(attributes) || IsReadOnly(attributes) ? HostResult::Refused(DosError::AccessDenied)
                                                             : HostResult::Ok();
}

HostResult LookupForWriting(std::string_view name, Place& place, bool& missing) {
    HostResult result = Locate(name, place);
    DWORD found = 0;
    if (result.IsOk() && IsPinnedTarget(name)) {
        // The pinned file is written or nothing is: nothing is made in its place.
        missing = false;
        result = CheckPinned(found);
    } else if (result.IsOk()) {
        result = LookupEntry(place, found, missing);
    }
    if (result.IsOk() && !missing) {
        result = CheckWritable(found);
    }
    return result;
}

}  // namespace dosfile::win32
