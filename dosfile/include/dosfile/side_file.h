// SPDX-License-Identifier: MIT
// Small files of the program's own beside the run's target (the
// transform's journal), in the folder that the target's pin holds, each
// named after the target: the target's own name as its folder spells it,
// then a tail. They are made so that only the runner may read or write
// them, never over an entry that exists, never reached through a link,
// and opened only when they are the runner's own in that form; the
// entries that others put under such names are only looked at.
#ifndef TALVEK_DOSFILE_SIDE_FILE_H
#define TALVEK_DOSFILE_SIDE_FILE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

// The entries beside the target whose tails begin with tail_start.
[[nodiscard]] DosStatus ListSideEntries(std::string_view tail_start, std::vector<SideEntry>& entries);
// Bytes that nobody can foresee, from the system's source of randomness.
[[nodiscard]] DosStatus FillRandom(std::span<std::uint8_t> bytes);

class SideFile {
public:
    SideFile() = default;
    ~SideFile();
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;

    // Creates the file empty, only where no entry of that name exists
    // (FileExists otherwise), private to the runner; a file system that
    // cannot keep it private refuses (access denied) and keeps nothing.
    [[nodiscard]] DosStatus Create(std::string_view tail);
    // Opens the runner's (or an administrator's) private file of that
    // name for reading and writing; FileNotFound when there is none, access
    // denied for anything else there.
    [[nodiscard]] DosStatus Open(std::string_view tail);
    // Writes the bytes at the end of what was written so far.
    [[nodiscard]] DosStatus Append(std::span<const std::uint8_t> bytes);
    // Writes the bytes over the file's first ones, in place.
    [[nodiscard]] DosStatus WriteAtStart(std::span<const std::uint8_t> bytes);
    // Reads the whole file, refusing one longer than limit (ReadFault).
    [[nodiscard]] DosStatus ReadAll(std::vector<std::uint8_t>& bytes, std::size_t limit);
    // Forces the file to the device.
    [[nodiscard]] DosStatus Sync();
    // Forces its folder to the device, so that its entry, new, renamed or
    // removed, survives a power loss.
    [[nodiscard]] DosStatus SyncFolder();
    // Which file it is, in the numbers that a remount keeps.
    [[nodiscard]] DosStatus Identity(LastingIdentity& identity);
    // Gives it the name of another tail, never over an entry that exists.
    [[nodiscard]] DosStatus Rename(std::string_view tail);
    // Deletes it through its folder, while its entry still names it, and
    // closes it; with FolderSync::Yes the folder is forced to the device.
    enum class FolderSync : std::uint8_t { No, Yes };
    [[nodiscard]] DosStatus Remove(FolderSync folder_sync);
    void Close();
    [[nodiscard]] bool IsOpen() const { return handle_ >= 0; }

private:
    FileHandle handle_ = -1;
};

}  // namespace dosfile

#endif
