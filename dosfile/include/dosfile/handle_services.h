// SPDX-License-Identifier: MIT
// The services that work through a file handle: open, create, close, size,
// and block transfers with an optional memory-image header.
#ifndef TALVEK_DOSFILE_HANDLE_SERVICES_H
#define TALVEK_DOSFILE_HANDLE_SERVICES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

// Codes of OpenCreateClose: 0 and 2 open, 1 create or truncate, 3 open and
// stand on the last byte; any code with an empty name closes the handle.
inline constexpr std::int16_t OpenCode = 0;
inline constexpr std::int16_t CreateCode = 1;
inline constexpr std::int16_t OpenExistingCode = 2;
inline constexpr std::int16_t OpenAtLastByteCode = 3;
// Access modes of an open.
inline constexpr std::int16_t ReadAccess = 0;
inline constexpr std::int16_t WriteAccess = 1;
inline constexpr std::int16_t ReadWriteAccess = 2;

void OpenCreateClose(const std::int16_t& code, const std::string& name, const std::int16_t& access_mode,
                     const std::uint16_t& create_attributes, FileHandle& handle, DosStatus& status);

// The size of an open file; the position is left at the start.
void GetFileSize(const FileHandle& handle, std::int64_t& size, DosStatus& status);

// A buffer of the caller's as DOS addressed it. Memory is flat here, so the
// segment and offset only fill the memory-image header; the bytes are the
// buffer itself. Segment 0xFFFF stands for the program's own data segment.
struct MemoryBlock {
    std::uint16_t segment = 0xFFFF;
    std::uint16_t offset = 0;
    std::span<std::uint8_t> bytes;
};

// The segment that 0xFFFF resolves to in a memory-image header.
inline constexpr std::uint16_t OwnDataSegment = 0x0001;

inline constexpr std::int16_t ReadCode = 0;
inline constexpr std::int16_t WriteCode = 1;
inline constexpr std::int16_t ReadImageCode = 10;
inline constexpr std::int16_t WriteImageCode = 11;

// Reads or writes count bytes of the block; position 0 means no move. On
// success count holds the bytes actually transferred.
void TransferBlock(const FileHandle& handle, const std::int16_t& code, const std::int64_t& position,
                   const MemoryBlock& block, std::uint16_t& count, DosStatus& status);

// Reads bytes.size() bytes or fewer from the current position in one call
// to the system, as TransferBlock reads, but beyond its 16-bit count, for
// a caller that reads a whole file through: the system's cost per call then
// hardly counts. On success count holds the bytes actually read.
void ReadBlock(const FileHandle& handle, std::span<std::uint8_t> bytes, std::size_t& count, DosStatus& status);

}  // namespace dosfile

#endif
