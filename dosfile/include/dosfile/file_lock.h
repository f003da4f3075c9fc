// SPDX-License-Identifier: MIT
// A lock on the target for as long as a run reads or writes it, so that two
// runs on one file cannot interleave: a run that writes holds it alone, runs
// that only read may share it. It is no DOS service; DOS's file sharing gave
// the same answer, a sharing violation, for a file another program held.
#ifndef TALVEK_DOSFILE_FILE_LOCK_H
#define TALVEK_DOSFILE_FILE_LOCK_H

#include <cstdint>
#include <string>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

class FileLock {
public:
    FileLock() = default;
    // Gives the lock up: the run has finished with the file.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file named in TargetPath form without waiting:
    // SharingViolation when another run holds it, else the status of the
    // open beneath it.
    [[nodiscard]] DosStatus Take(const std::string& name, LockKind kind);
    // How many names (hard links) the locked file has.
    [[nodiscard]] DosStatus CountNames(std::uint32_t& names) const;

private:
    FileHandle handle_ = -1;
};

}  // namespace dosfile

#endif
