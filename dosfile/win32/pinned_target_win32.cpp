// SPDX-License-Identifier: MIT
// The run's pinned target on Windows. The name's folders are walked once
// and the folder that holds the target stays open; the file is opened once
// relative to it, as itself (never through a reparse point), for its
// identity. Every later call on that name opens the same entry relative
// to the same folder and acts only while it still names that file;
// attributes are set and the file deleted through handles of it.
#include "win32/pinned_target_win32.h"

#include <optional>

#include "private/host_rules.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"
#include "win32/wide_text.h"

namespace dosfile::win32 {

namespace {

struct PinnedTarget {
    // The name as given, and its directory part as typed.
    std::string name;
    std::string directory;
    // The folder that holds the chosen entry, open with a share mode that
    // allows no deletion, so that nobody can move it away or put another
    // in its place while the run holds it (Wine holds only its own
    // programs to that), and the entry as the folder spells it.
    Place place;
    // The file, open for its attributes only: a handle with delete access
    // would refuse every other open that does not share deletion. Closed
    // once the file is deleted.
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileIdentity identity;
    std::uint64_t index = 0;
    // Open while the run's lock is: it shares no deletion.
    HANDLE hold = INVALID_HANDLE_VALUE;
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

// Opens an entry of a folder as itself, only if it names the file of this
// index (an entry of the folder is on the folder's volume); FileNotFound
// when it names another file or none.
HostResult OpenIfSame(const Place& place, DWORD access, std::uint64_t index, Direction direction, HANDLE& opened,
                      DWORD& attributes) {
    HostResult result = OpenEntry(place, access, direction, opened, attributes);
    if (result == HostResult::Refused(DosError::AccessDenied)) {
        // A link or a device in its place is no longer the pinned file.
        HANDLE other = INVALID_HANDLE_VALUE;
        std::uint64_t found = 0;
        if (OpenIn(place, FILE_READ_ATTRIBUTES, ShareAll, FILE_OPEN, 0, direction, other).IsOk()) {
            if (IndexOf(other, found).IsOk() && found != index) {
                result = HostResult::Refused(DosError::FileNotFound);
            }
            ::CloseHandle(other);
        }
    }
    if (!result.IsOk()) {
        return result;
    }
    std::uint64_t found = 0;
    result = IndexOf(opened, found);
    if (result.IsOk() && found != index) {
        result = HostResult::Refused(DosError::FileNotFound);
    }
    if (!result.IsOk()) {
        ::CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
    }
    return result;
}

// Opens the chosen entry once, for the attributes (to write them too
// where that is granted), and takes the identity of what it opened.
HostResult OpenPinned(PinnedTarget& pin) {
    DWORD attributes = 0;
    HostResult result = OpenEntry(pin.place, FILE_WRITE_ATTRIBUTES, Direction::Read, pin.handle, attributes);
    if (result == HostResult::Refused(DosError::AccessDenied)) {
        result = OpenEntry(pin.place, 0, Direction::Read, pin.handle, attributes);
    }
    if (result.IsOk()) {
        result = IdentityOf(pin.handle, pin.identity);
    }
    if (result.IsOk()) {
        result = IndexOf(pin.handle, pin.index);
    }
    // The entry as the folder spells it, which the run keeps to whatever
    // else comes to match the name in another letter case.
    std::wstring spelt;
    if (result.IsOk() && FinalPathOf(pin.handle, spelt) && spelt.find_last_of(L'\\') != std::wstring::npos) {
        pin.place.entry = spelt.substr(spelt.find_last_of(L'\\') + 1);
    }
    return result;
}

void Close(HANDLE& held) {
    if (held != INVALID_HANDLE_VALUE) {
        ::CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

Pinned PinnedPlace(std::string_view name, Place& place) {
    const std::optional<PinnedTarget>& pin = Pin();
    if (!pin) {
        return Pinned::No;
    }
    if (name == pin->name) {
        place = pin->place;
        return Pinned::Target;
    }
    if (TypedDirectory(name) != pin->directory || name.size() == pin->directory.size()) {
        return Pinned::No;
    }
    place = Place{pin->place.folder, WideFromTyped(name.substr(pin->directory.size()))};
    return Pinned::Beside;
}

bool PinnedEntry(Place& place) {
    const std::optional<PinnedTarget>& pin = Pin();
    if (!pin) {
        return false;
    }
    place = pin->place;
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
    const HostResult same = OpenIfSame(pin.place, 0, pin.index, Direction::Read, opened, attributes);
    if (same.IsOk()) {
        ::CloseHandle(opened);
    }
    return same;
}

HostResult CheckPinnedExists(DWORD* attributes) {
    const PinnedTarget& pin = *Pin();
    if (pin.hold == INVALID_HANDLE_VALUE) {
        DWORD found = 0;
        const HostResult result = CheckPinned(found);
        if (attributes != nullptr) {
            *attributes = found;
        }
        return result;
    }
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(pin.hold, FileStandardInfo, &standard, sizeof standard) == 0) {
        return LastError(Direction::Read);
    }
    if (standard.DeletePending != 0 || standard.NumberOfLinks == 0) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    FILE_BASIC_INFO basic{};
    if (attributes != nullptr) {
        if (::GetFileInformationByHandleEx(pin.hold, FileBasicInfo, &basic, sizeof basic) == 0) {
            return LastError(Direction::Read);
        }
        *attributes = basic.FileAttributes;
    }
    return HostResult::Ok();
}

HostResult CheckPinnedHandle(HANDLE opened) {
    std::uint64_t found = 0;
    const HostResult identified = IndexOf(opened, found);
    if (!identified.IsOk()) {
        return identified;
    }
    return found == Pin()->index ? HostResult::Ok() : HostResult::Refused(DosError::FileNotFound);
}

void HoldPinnedInPlace() {
    PinnedTarget& pin = *Pin();
    if (pin.hold != INVALID_HANDLE_VALUE || pin.handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // Reading counts among the opens that a share mode binds; the
    // attributes alone would not.
    const HostResult held = OpenIn(pin.place, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE, Direction::Read, pin.hold);
    // It must hold the pinned file, not one put in its place meanwhile.
    if (held.IsOk() && (!CheckPinnedHandle(pin.hold).IsOk() || !CheckOpenedItself(pin.place, pin.hold).IsOk())) {
        Close(pin.hold);
    }
}

void ReleasePinnedHold() {
    if (Pin()) {
        Close(Pin()->hold);
    }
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
    // The hold shares no deletion, this run's own included.
    Close(pin.hold);
    HANDLE deleting = INVALID_HANDLE_VALUE;
    DWORD attributes = 0;
    HostResult result = OpenIfSame(pin.place, DELETE, pin.index, Direction::Write, deleting, attributes);
    if (!result.IsOk()) {
        return result;
    }
    result = Dispose(deleting);
    ::CloseHandle(deleting);
    if (result.IsOk()) {
        // The pin's own handle would keep a deletion on close waiting.
        Close(pin.handle);
    }
    return result;
}

HostResult DeleteEntryOf(const Place& place, HANDLE expected, bool has_delete_access) {
    std::uint64_t index = 0;
    if (const HostResult identified = IndexOf(expected, index); !identified.IsOk()) {
        return identified;
    }
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD attributes = 0;
    HostResult result = OpenIfSame(place, has_delete_access ? 0 : DELETE, index, Direction::Write, opened, attributes);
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
    HostResult result = win32::LocateAfresh(name, FILE_SHARE_READ | FILE_SHARE_WRITE, pin.place);
    if (result.IsOk() && HasWildcards(name)) {
        result = HostResult::Refused(DosError::FileNotFound);
    }
    if (result.IsOk()) {
        result = win32::OpenPinned(pin);
    }
    if (result.IsOk()) {
        win32::Pin() = std::move(pin);
    } else {
        win32::Close(pin.handle);
    }
    return result;
}

void UnpinTarget() {
    std::optional<win32::PinnedTarget>& pin = win32::Pin();
    if (pin) {
        win32::Close(pin->handle);
        win32::Close(pin->hold);
    }
    pin.reset();
}

HostResult DeleteOpened(FileHandle handle) {
    const win32::OpenFile* file = win32::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return NoteChange(win32::DeleteEntryOf(file->place, file->handle, file->deletable));
}

}  // namespace dosfile::host
