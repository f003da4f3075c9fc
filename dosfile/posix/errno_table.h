// SPDX-License-Identifier: MIT
// The one table that turns a POSIX errno into DOS terms.
#ifndef TALVEK_DOSFILE_POSIX_ERRNO_TABLE_H
#define TALVEK_DOSFILE_POSIX_ERRNO_TABLE_H

#include <cstdint>

#include "private/host.h"

namespace dosfile::posix {

// An I/O error is a read fault on a read and a write fault on a write or
// sync; metadata changes count as writes.
enum class Direction : std::uint8_t { Read, Write };

// ENOENT is a missing last component (file not found) unless the caller
// knows it came from a missing directory in the path.
enum class Missing : std::uint8_t { File, Path };

[[nodiscard]] HostResult FromErrno(int errno_value, Direction direction, Missing missing = Missing::File);

}  // namespace dosfile::posix

#endif
