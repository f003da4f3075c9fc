// SPDX-License-Identifier: MIT
// The name services on Windows: the attribute word, deletion and
// find-first. The attribute bits are the system's own, so a DOS word is
// the file's attributes as they stand.
#include <windows.h>
#include <winternl.h>

#include <array>

#include "private/host.h"
#include "private/host_rules.h"
#include "win32/names_win32.h"
#include "win32/pinned_target_win32.h"
#include "win32/wide_text.h"

namespace dosfile::host {

using win32::AttributeWord;
using win32::Direction;
using win32::IsDirectory;
using win32::IsReadOnly;
using win32::LastError;
using win32::ResolveTarget;

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes) {
    win32::Place place;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, place, found);
    if (result.IsOk()) {
        attributes = AttributeWord(found);
    }
    return result;
}

HostResult SetAttributes(std::string_view name, std::uint16_t attributes) {
    win32::Place place;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, place, found);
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
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD now = 0;
    HostResult set = win32::OpenEntry(place, FILE_WRITE_ATTRIBUTES, Direction::Write, opened, now);
    if (set.IsOk()) {
        // Times of 0 leave the file's times as they are.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = wanted;
        if (::SetFileInformationByHandle(opened, FileBasicInfo, &basic, sizeof basic) == 0) {
            set = LastError(Direction::Write);
        }
        ::CloseHandle(opened);
    }
    return NoteChange(set);
}

// Every file system that Windows reaches keeps all four bits.
HostResult KeptAttributes(std::string_view name, std::uint16_t& bits) {
    win32::Place place;
    DWORD found = 0;
    const HostResult result = ResolveTarget(name, place, found);
    if (result.IsOk()) {
        bits = ChangeableBits;
    }
    return result;
}

HostResult Delete(std::string_view name) {
    win32::Place place;
    DWORD found = 0;
    HostResult result = ResolveTarget(name, place, found);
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
    // What is deleted is what the handle holds: it is looked at again.
    HANDLE opened = INVALID_HANDLE_VALUE;
    result = win32::OpenEntry(place, DELETE, Direction::Write, opened, found);
    if (result.IsOk() && (IsDirectory(found) || IsReadOnly(found))) {
        result = HostResult::Refused(DosError::AccessDenied);
    }
    if (opened != INVALID_HANDLE_VALUE) {
        if (result.IsOk()) {
            result = win32::Dispose(opened);
        }
        ::CloseHandle(opened);
    }
    return NoteChange(result);
}

namespace {

// The first entry of the folder that matches the pattern by DOS's rules
// (the same as the POSIX build's) and is a DOS entry other than "." and
// ".." that the mask admits.
HostResult FindMatching(const win32::Place& place, std::uint16_t mask) {
    const std::string pattern = win32::Utf8FromWide(place.entry);
    bool found = false;
    const HostResult listed = win32::ForEachEntry(place.folder, [&](std::wstring_view entry_name, DWORD attributes) {
        found = entry_name != L"." && entry_name != L".." && win32::IsDosEntry(attributes) &&
                MaskAdmits(mask, AttributeWord(attributes)) && WildcardMatch(pattern, win32::Utf8FromWide(entry_name));
        return found;
    });
    if (!listed.IsOk()) {
        return listed;
    }
    return found ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
}

}  // namespace

// The mask is applied to each entry found, skipping "." and "..", links
// and devices. A name without wildcards is looked up directly, as the
// transform does before every chunk, and refused when it is no DOS file.
HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    win32::Place place;
    const HostResult resolved = win32::Locate(name, place);
    if (!resolved.IsOk()) {
        return resolved;
    }
    if (HasWildcards(name)) {
        return FindMatching(place, mask);
    }
    DWORD found = 0;
    bool missing = false;
    HostResult looked_up = HostResult::Ok();
    if (win32::IsPinnedTarget(name)) {
        // Every kind of entry passes the widest mask, so its word is not needed.
        constexpr std::uint16_t AllKinds = HiddenBit | SystemBit | SubdirectoryBit;
        looked_up = win32::CheckPinnedExists((mask & AllKinds) == AllKinds ? nullptr : &found);
        missing = looked_up == HostResult::Refused(DosError::FileNotFound);
    } else {
        looked_up = win32::LookupEntry(place, found, missing);
    }
    if (!looked_up.IsOk() || missing) {
        return missing ? HostResult::Refused(DosError::NoMoreFiles) : looked_up;
    }
    return MaskAdmits(mask, AttributeWord(found)) ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
}

}  // namespace dosfile::host
