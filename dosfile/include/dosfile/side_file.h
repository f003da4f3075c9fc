// SPDX-License-Identifier: MIT
// A small file of the program's own beside the run's target, in the folder
// that the target's pin holds (the transform's journal): made only where no
// entry of that name exists, never reached through a link, forced to the
// device with its folder, and removed through that folder.
#ifndef TALVEK_DOSFILE_SIDE_FILE_H
#define TALVEK_DOSFILE_SIDE_FILE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

class SideFile {
public:
    SideFile() = default;
    ~SideFile();
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;

    // Creates the file (the name in TargetPath form) empty, only where no
    // entry of that name exists (FileExists otherwise, not even a link is
    // opened).
    [[nodiscard]] DosStatus Create(const std::string& name);
    // Opens an existing regular file of that name for reading; FileNotFound
    // when there is none.
    [[nodiscard]] DosStatus Open(const std::string& name);
    // Writes the bytes at the end of what was written so far.
    [[nodiscard]] DosStatus Append(std::span<const std::uint8_t> bytes);
    // Reads the whole file, refusing one longer than limit (ReadFault).
    [[nodiscard]] DosStatus ReadAll(std::vector<std::uint8_t>& bytes, std::size_t limit);
    // Forces the file and the folder that holds it to the device.
    [[nodiscard]] DosStatus SyncWithFolder();
    // Deletes the file through its folder, while the entry still names it,
    // closes it, and forces the folder to the device.
    [[nodiscard]] DosStatus Remove();
    [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

private:
    FileHandle handle_ = -1;
};

}  // namespace dosfile

#endif
