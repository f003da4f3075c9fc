// The one table that turns a Win32 error code into DOS terms.
#ifndef TALVEK_DOSFILE_WIN32_ERROR_TABLE_H
#define TALVEK_DOSFILE_WIN32_ERROR_TABLE_H

#include <cstdint>

#include "private/host.h"

namespace dosfile::win32 {

// A device I/O error is a read fault on a read and a write fault on a write
// or flush; metadata changes count as writes.
enum class Direction : std::uint8_t { Read, Write };

// Refused with DOS error code 0x12 (no more files): what a find-first
// answers when nothing matches.
inline constexpr std::uint8_t NoMoreFiles = 0x12;
inline constexpr std::uint8_t FileExists = 0x50;

// error is a GetLastError() value.
[[nodiscard]] HostResult FromWin32Error(std::uint32_t error, Direction direction);

}  // namespace dosfile::win32

#endif
