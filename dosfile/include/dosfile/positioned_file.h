// SPDX-License-Identifier: MIT
// Positioned byte access to a file by name, as the transform and the
// overwrite use it: no translation of bytes, 1-based positions, and a
// transfer of zero bytes does nothing at all. Every refusal and every short
// transfer comes back as a status, never ignored.
#ifndef TALVEK_DOSFILE_POSITIONED_FILE_H
#define TALVEK_DOSFILE_POSITIONED_FILE_H

#include <cstdint>
#include <span>
#include <string>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"
#include "dosfile/handle_services.h"

namespace dosfile {

class PositionedFile {
public:
    PositionedFile() = default;
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // Opens an existing file for reading and writing without emptying it.
    // A missing file is not made: both callers test that the file exists
    // just before, and one that vanished in between must not come back
    // empty, to be filled and reported as done.
    [[nodiscard]] DosStatus Open(const std::string& name);
    // Reads buffer.size() bytes at the 1-based position; a short read is a
    // failure (refused, read fault).
    [[nodiscard]] DosStatus ReadAt(std::int64_t position, std::span<std::uint8_t> buffer);
    // Reads buffer.size() bytes where the last such read ended, from the
    // start of the file on (or from where Rewind put it); it leaves the
    // positioned transfers alone.
    [[nodiscard]] DosStatus ReadOn(std::span<std::uint8_t> buffer);
    [[nodiscard]] DosStatus Rewind();
    // Writes the buffer at the 1-based position; a short write is a failure
    // (refused, disk full).
    [[nodiscard]] DosStatus WriteAt(std::int64_t position, std::span<const std::uint8_t> buffer);
    [[nodiscard]] DosStatus Sync();
    // The size of the blocks in which the system keeps the file (a write
    // that covers one only in part makes the system read it first), or 0
    // when the system does not say.
    [[nodiscard]] std::int64_t BlockSize();
    // Starts writing a range (1-based position) to the device without
    // waiting, so that the Sync at the end has less left to do.
    [[nodiscard]] DosStatus StartWriteback(std::int64_t position, std::int64_t length);
    // Which file is open, in the numbers that a remount keeps.
    [[nodiscard]] DosStatus Identity(LastingIdentity& identity);
    // The modification time exactly, and its setting.
    [[nodiscard]] DosStatus GetExactTime(std::int64_t& seconds, std::int32_t& nanoseconds);
    [[nodiscard]] DosStatus SetExactTime(std::int64_t seconds, std::int32_t nanoseconds);
    // How many names the open file has now: none once it is deleted.
    [[nodiscard]] DosStatus CountNames(std::uint32_t& names);
    // The size that the open file has now.
    [[nodiscard]] DosStatus Size(std::int64_t& size);
    // The handle, for the services that work on an open file.
    [[nodiscard]] FileHandle Handle() const { return handle_; }
    [[nodiscard]] DosStatus Close();
    [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

private:
    FileHandle handle_ = -1;
};

}  // namespace dosfile

#endif
