// SPDX-License-Identifier: MIT
// The run's pinned target on Windows: the folder that holds it, held open,
// the entry chosen once for the target's name there, and the identity of
// the file it named then, against which every later call on that name is
// checked.
#ifndef TALVEK_DOSFILE_WIN32_PINNED_TARGET_WIN32_H
#define TALVEK_DOSFILE_WIN32_PINNED_TARGET_WIN32_H

#include <windows.h>

#include <string_view>

#include "private/host.h"
#include "win32/folders_win32.h"

namespace dosfile::win32 {

// What the pin makes of a name: nothing (it is resolved as ever), the
// pinned target itself, or another name in the target's folder.
enum class Pinned : std::uint8_t { No, Target, Beside };

// Which of these a name is, and for the last two where it is: the chosen
// entry, or the name's last component, in the pinned folder. The folder
// serves every name beside the target (the placeholder, the journal): each
// is opened, made and deleted relative to its handle.
[[nodiscard]] Pinned PinnedPlace(std::string_view name, Place& place);

[[nodiscard]] inline bool IsPinnedTarget(std::string_view name) {
    Place place;
    return PinnedPlace(name, place) == Pinned::Target;
}

// The pinned folder and the chosen entry in it, as the folder spells it;
// false without a pin.
[[nodiscard]] bool PinnedEntry(Place& place);

// Whether the chosen entry still names the pinned file: FileNotFound when
// it names another file or none. 'attributes' are the file's own.
[[nodiscard]] HostResult CheckPinned(DWORD& attributes);

// The same answer for the existence test before each chunk: while the
// run's lock keeps the file in place, from the file itself (a file
// that nobody can move or delete is where it was, unless it has lost its
// every name), else as CheckPinned. 'attributes' only where asked for.
[[nodiscard]] HostResult CheckPinnedExists(DWORD* attributes);

// Whether a handle just opened through the chosen entry reached the
// pinned file: FileNotFound when not.
[[nodiscard]] HostResult CheckPinnedHandle(HANDLE opened);

// While the run holds its exclusive lock on the pinned file, nobody may
// move or delete the file: a handle of the pin that shares no deletion
// keeps it in place, for every program that Windows holds to share modes.
void HoldPinnedInPlace();
void ReleasePinnedHold();

// Sets the pinned file's attributes through the pin's own handle.
[[nodiscard]] HostResult SetPinnedAttributes(DWORD attributes);

// Deletes the chosen entry while it names the pinned file.
[[nodiscard]] HostResult DeletePinned();

// Deletes the entry at 'place' through a handle of the file that
// 'expected' is a handle of, only while the entry names that file.
[[nodiscard]] HostResult DeleteEntryOf(const Place& place, HANDLE expected, bool has_delete_access);

}  // namespace dosfile::win32

#endif
