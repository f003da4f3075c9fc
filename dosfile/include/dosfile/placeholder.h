// SPDX-License-Identifier: MIT
// The placeholder of the secure delete: an empty file that takes over the
// directory slot of the target just deleted, is dated with the zero date
// and time words and is then deleted too. Each step runs in its guarded
// frame. An entry that already bears the placeholder's name belongs to
// someone else: it is never opened, re-dated or deleted.
#ifndef TALVEK_DOSFILE_PLACEHOLDER_H
#define TALVEK_DOSFILE_PLACEHOLDER_H

#include <string>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

struct Placeholder {
    // The name in TargetPath form: its characters, then a NUL byte.
    std::string path;
    // Whether CreatePlaceholder made the file; the later steps act only then.
    bool made = false;
    // The placeholder stays open from its creation to its deletion, so that
    // no umask can lock this run out of it and no other file can take its
    // place in between.
    FileHandle handle = -1;
};

// Creates the placeholder empty, only where no entry of that name exists
// (not even a dangling link), and keeps it open. Where one exists, 'made'
// stays false and the status is 0.
void CreatePlaceholder(Placeholder& placeholder, DosStatus& status);
// Gives the placeholder the zero date and time words through its handle.
void RedatePlaceholder(const Placeholder& placeholder, DosStatus& status);
// Deletes the placeholder through its folder, while its entry still names
// the file that was made, and closes it.
void DeletePlaceholder(Placeholder& placeholder, DosStatus& status);

}  // namespace dosfile

#endif
