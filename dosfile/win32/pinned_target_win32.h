// SPDX-License-Identifier: MIT
// The run's pinned target on Windows: the entry chosen once for the
// target's name and the identity of the file it named then, against which
// every later call on that name is checked.
#ifndef TALVEK_DOSFILE_WIN32_PINNED_TARGET_WIN32_H
#define TALVEK_DOSFILE_WIN32_PINNED_TARGET_WIN32_H

#include <windows.h>

#include <string>
#include <string_view>

#include "private/host.h"

namespace dosfile::win32 {

// What the pin makes of a name: nothing (it is resolved as ever), the
// pinned target itself, or another name in the target's folder.
enum class Pinned : std::uint8_t { No, Target, Beside };

// Which of these a name is, and for the last two the path that it names
// now: the chosen entry, or the name's last component in the folder.
[[nodiscard]] Pinned PinnedPath(std::string_view name, std::wstring& path);

[[nodiscard]] inline bool IsPinnedTarget(std::string_view name) {
    std::wstring path;
    return PinnedPath(name, path) == Pinned::Target;
}

// The folder that holds the chosen entry (ending in a separator) and the
// entry's own name as the folder spells it; false without a pin.
[[nodiscard]] bool PinnedFolder(std::wstring& folder, std::wstring& entry_name);

// Whether the chosen entry still names the pinned file: FileNotFound when
// it names another file or none. 'attributes' are the file's own.
[[nodiscard]] HostResult CheckPinned(DWORD& attributes);

// Whether a handle just opened through the chosen entry reached the
// pinned file: FileNotFound when not.
[[nodiscard]] HostResult CheckPinnedHandle(HANDLE opened);

// Sets the pinned file's attributes through the pin's own handle.
[[nodiscard]] HostResult SetPinnedAttributes(DWORD attributes);

// Deletes the chosen entry while it names the pinned file.
[[nodiscard]] HostResult DeletePinned();

// Deletes the entry at 'path' through a handle of the file that 'expected'
// is a handle of, only while the entry names that file.
[[nodiscard]] HostResult DeleteEntryOf(const std::wstring& path, HANDLE expected, bool has_delete_access);

}  // namespace dosfile::win32

#endif
