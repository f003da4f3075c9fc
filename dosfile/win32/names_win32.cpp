// SPDX-License-Identifier: MIT
// Names on Windows. Most of DOS is still native here: case-insensitive
// names, both separators, drive letters and DOS's error numbers. What is
// left is to refuse what is no DOS file: devices, links and other reparse
// points.
#include "win32/names_win32.h"

#include <array>
#include <cwctype>

#include "private/host_rules.h"
#include "win32/pinned_target_win32.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

HostResult WidePath(std::string_view name, std::wstring& path) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    if (IsSeparator(name.back())) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    path = WideFromTyped(name);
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
    // The pinned target's name and the names beside it go to its folder.
    std::wstring pinned;
    if (PinnedPath(name, pinned) != Pinned::No) {
        path = std::move(pinned);
    }
    return HostResult::Ok();
}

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

HostResult ResolveTarget(std::string_view name, std::wstring& path, DWORD& attributes) {
    HostResult result = WidePath(name, path);
    if (result.IsOk() && IsPinnedTarget(name)) {
        return CheckPinned(attributes);
    }
    bool missing = false;
    if (result.IsOk()) {
        result = LookupEntry(path, attributes, missing);
    }
    return result.IsOk() && missing ? HostResult::Refused(DosError::FileNotFound) : result;
}

HostResult CheckWritable(DWORD attributes) {
    return IsDirectory(attributes) || IsReadOnly(attributes) ? HostResult::Refused(DosError::AccessDenied)
                                                             : HostResult::Ok();
}

HostResult LookupForWriting(std::string_view name, std::wstring& path, bool& missing) {
    HostResult result = WidePath(name, path);
    DWORD found = 0;
    if (result.IsOk() && IsPinnedTarget(name)) {
        // The pinned file is written or nothing is: nothing is made in its place.
        missing = false;
        result = CheckPinned(found);
    } else if (result.IsOk()) {
        result = LookupEntry(path, found, missing);
    }
    if (result.IsOk() && !missing) {
        result = CheckWritable(found);
    }
    return result;
}

}  // namespace dosfile::win32
