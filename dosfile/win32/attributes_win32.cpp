// SPDX-License-Identifier: MIT
// The name services on Windows: the attribute word, deletion and
// find-first. The attribute bits are the system's own, so a DOS word is
// the file's attributes as they stand.
#include <windows.h>

#include "private/host.h"
#include "private/host_rules.h"
#include "win32/names_win32.h"
#include "win32/pinned_target_win32.h"

namespace dosfile::host {

using win32::AttributeWord;
using win32::Direction;
using win32::IsDirectory;
using win32::IsReadOnly;
using win32::LastError;
using win32::ResolveTarget;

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
    DWORD wanted = (attributes & (ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit)) | (found & win32::KeptBits);
    if (wanted == 0) {
        wanted = FILE_ATTRIBUTE_NORMAL;
    }
    if (win32::IsPinnedTarget(name)) {
        return NoteChange(win32::SetPinnedAttributes(wanted));
    }
    return NoteChange(::SetFileAttributesW(path.c_str(), wanted) != 0 ? HostResult::Ok() : LastError(Direction::Write));
}

// The file systems that Windows names keep every one of these bits.
HostResult KeptAttributes(std::string_view name, std::uint16_t& bits) {
    std::wstring path;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, path, found);
    if (result.IsOk()) {
        bits = ChangeableBits;
    }
    return result;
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
    if (win32::IsPinnedTarget(name)) {
        return NoteChange(win32::DeletePinned());
    }
    return NoteChange(::DeleteFileW(path.c_str()) != 0 ? HostResult::Ok() : LastError(Direction::Write));
}

namespace {

// The first entry of a search that is a DOS entry other than "." and ".."
// and that the mask admits.
HostResult FindMatching(const std::wstring& pattern, std::uint16_t mask) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES
                   ? HostResult::Refused(DosError::NoMoreFiles)
                   : win32::FromWin32Error(error, Direction::Read);
    }
    HostResult result = HostResult::Refused(DosError::NoMoreFiles);
    for (;;) {
        const std::wstring_view entry_name(entry.cFileName);
        if (entry_name != L"." && entry_name != L".." && win32::IsDosEntry(entry.dwFileAttributes) &&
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

}  // namespace

// The system matches the wildcards as DOS did ("*.*" is every name); the
// mask is then applied to each entry found, skipping "." and "..", links
// and devices. A name without wildcards is looked up directly, as the
// transform does before every chunk, and refused when it is no DOS file.
HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    std::wstring path;
    const HostResult resolved = win32::WidePath(name, path);
    if (!resolved.IsOk()) {
        return resolved;
    }
    if (HasWildcards(name)) {
        return FindMatching(path, mask);
    }
    DWORD found = 0;
    bool missing = false;
    HostResult looked_up = HostResult::Ok();
    if (win32::IsPinnedTarget(name)) {
        looked_up = win32::CheckPinned(found);
        missing = looked_up == HostResult::Refused(DosError::FileNotFound);
    } else {
        looked_up = win32::LookupEntry(path, found, missing);
    }
    if (!looked_up.IsOk() || missing) {
        return missing ? HostResult::Refused(DosError::NoMoreFiles) : looked_up;
    }
    return MaskAdmits(mask, AttributeWord(found)) ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
}

}  // namespace dosfile::host
