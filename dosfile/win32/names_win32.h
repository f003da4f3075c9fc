// SPDX-License-Identifier: MIT
// How a typed name becomes a Windows path, and which entries count as DOS
// files: what every Win32 service does before it touches a file.
#ifndef TALVEK_DOSFILE_WIN32_NAMES_WIN32_H
#define TALVEK_DOSFILE_WIN32_NAMES_WIN32_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dosfile/name_services.h"
#include "private/host.h"
#include "win32/error_table.h"
#include "win32/folders_win32.h"

namespace dosfile::win32 {

inline constexpr DWORD DosBits = ReadOnlyBit | HiddenBit | SystemBit | SubdirectoryBit | ArchiveBit;
// Bits that a DOS attribute word cannot express and a set must not clear.
inline constexpr DWORD KeptBits =
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The last Win32 error of the calling thread in DOS terms.
[[nodiscard]] inline HostResult LastError(Direction direction) {
    return FromWin32Error(::GetLastError(), direction);
}

// Where the entry that a name names is: for the pinned target and the
// names beside it, in the pinned folder; for any other, in the folder that
// the walk of its directory part reaches. A name that ends in a separator
// names no file; a DOS device name (NUL, CON, COM1, also with a folder or
// an extension) resolves into the device namespace and is refused, as the
// device that it is would be.
[[nodiscard]] HostResult Locate(std::string_view name, Place& place);

// As Locate, but never in the pinned folder: the walk itself, its last
// folder held with 'share'.
[[nodiscard]] HostResult LocateAfresh(std::string_view name, DWORD share, Place& place);

// Only files and directories are DOS files. A link, junction or other
// reparse point is refused too, so that no service acts on another file
// than the one named.
[[nodiscard]] constexpr bool IsDosEntry(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

[[nodiscard]] constexpr bool IsDirectory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

[[nodiscard]] constexpr bool IsReadOnly(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

[[nodiscard]] constexpr std::uint16_t AttributeWord(DWORD attributes) {
    return static_cast<std::uint16_t>(attributes & DosBits);
}

// Opens an existing entry as itself, with the access asked besides its
// attributes, and takes its attributes: only a file or a directory on a
// disk, never a link or a device (access denied).
[[nodiscard]] HostResult OpenEntry(const Place& place, DWORD access, Direction direction, HANDLE& opened,
                                   DWORD& attributes);

// The system's attributes of an existing file or directory. 'missing' is
// set instead of an error when the entry does not exist.
[[nodiscard]] HostResult LookupEntry(const Place& place, DWORD& attributes, bool& missing);

// Resolves a name to an existing regular file or directory.
[[nodiscard]] HostResult ResolveTarget(std::string_view name, Place& place, DWORD& attributes);

// Refuses what DOS would not open for writing: a directory or a read-only
// file (the read-only bit would stop Windows too, with the same answer).
[[nodiscard]] HostResult CheckWritable(DWORD attributes);

// Resolves a name that is about to be opened for writing, perhaps created:
// an existing entry must be a writable file.
[[nodiscard]] HostResult LookupForWriting(std::string_view name, Place& place, bool& missing);

}  // namespace dosfile::win32

#endif
