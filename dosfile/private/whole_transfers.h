// SPDX-License-Identifier: MIT
// A whole buffer read or written at a handle's position, however many calls
// the system takes for it, each call in the guarded frame of the handle
// services.
#ifndef TALVEK_DOSFILE_PRIVATE_WHOLE_TRANSFERS_H
#define TALVEK_DOSFILE_PRIVATE_WHOLE_TRANSFERS_H

#include <cstdint>
#include <span>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

// A file that ends before the buffer is full answers a read fault.
[[nodiscard]] DosStatus ReadWhole(FileHandle handle, std::span<std::uint8_t> buffer);
// A system that takes no more bytes answers disk full.
[[nodiscard]] DosStatus WriteWhole(FileHandle handle, std::span<const std::uint8_t> bytes);

}  // namespace dosfile

#endif
