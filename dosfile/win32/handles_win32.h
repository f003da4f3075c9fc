// SPDX-License-Identifier: MIT
// The handles that the Win32 layer gives out and what it keeps for each,
// and how an open file is told apart from another.
#ifndef TALVEK_DOSFILE_WIN32_HANDLES_WIN32_H
#define TALVEK_DOSFILE_WIN32_HANDLES_WIN32_H

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "dosfile/file_types.h"
#include "private/host.h"
#include "win32/folders_win32.h"

namespace dosfile::win32 {

// Where a system handle's file position stands, as far as this layer
// knows: a read or write that starts there needs no seek first. Handles
// duplicated from one another share one position, and so share this.
struct KnownPosition {
    std::optional<std::int64_t> offset = 0;
};

struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Set by a create or a write: the file gets its archive bit on close.
    bool written = false;
    std::shared_ptr<KnownPosition> position = std::make_shared<KnownPosition>();
    // The entry through which the file was opened or made, and whether the
    // handle itself may delete the file.
    Place place;
    bool deletable = false;
};

// The open file behind a handle that this layer gave out, or none.
[[nodiscard]] OpenFile* FindOpen(FileHandle handle);
// Gives out a handle for a file that a service opened.
[[nodiscard]] FileHandle AddOpen(const OpenFile& file);

// A file's volume serial number and file index: the same for every name
// and every open of one file, and different for any other.
using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;

[[nodiscard]] HostResult IdentityOf(HANDLE handle, FileIdentity& identity);

// The file index alone, which tells files of one volume apart; the system
// answers it from the file itself, without asking for its volume.
[[nodiscard]] HostResult IndexOf(HANDLE handle, std::uint64_t& index);

}  // namespace dosfile::win32

#endif
