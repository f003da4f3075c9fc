// SPDX-License-Identifier: MIT
// The small types that the file services and the host seam beneath them
// share: an open file's number, the kind of lock a run holds and the time
// of day. They live apart so that the seam depends on no service.
#ifndef TALVEK_DOSFILE_FILE_TYPES_H
#define TALVEK_DOSFILE_FILE_TYPES_H

#include <cstdint>

namespace dosfile {

// The number by which the system knows an open file.
using FileHandle = int;

enum class LockKind : std::uint8_t { Shared, Exclusive };

struct TimeOfDay {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

}  // namespace dosfile

#endif
