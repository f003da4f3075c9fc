// SPDX-License-Identifier: MIT
// The one table that turns a Win32 error code into DOS terms.
#ifndef TALVEK_DOSFILE_WIN32_ERROR_TABLE_H
#define TALVEK_DOSFILE_WIN32_ERROR_TABLE_H

#include <cstdint>

#include "private/host.h"

namespace dosfile::win32 {

// A device I/O error is a read fault on a read and a write fault on a write
// or flush; metadata changes count as writes.
enum class Direction : std::uint8_t { Read, Write };

// error is a GetLastError() value.
[[nodiscard]] HostResult FromWin32Error(std::uint32_t error, Direction direction);

}  // namespace dosfile::win32

#endif
