// SPDX-License-Identifier: MIT
// The placeholder of the secure delete: an empty file that takes over the
// directory slot of the target just deleted, is dated with the zero date
// and time words and is then deleted too. Each step runs in its guarded
// frame. An entry that already bears the placeholder's name belongs to
// someone else: it is never opened, re-dated or deleted.
#ifndef TALVEK_DOSFILE_PLACEHOLDER_H
#define TALVEK_DOSFILE_PLACEHOLDER_H

#include <optional>
#include <string>

#include "console/console.h"
#include "console/ending.h"
#include "dosfile/dos_status.h"

namespace dosfile {

struct Placeholder {
    // The name in TargetPath form: its characters, then a NUL byte.
    std::string path;
    // Whether CreatePlaceholder made the file; the later steps act only then.
    bool made = false;
};

// Creates the placeholder empty and closes it again, only where no entry of
// that name exists (not even a dangling link). Where one exists, 'made'
// stays false and the status is 0.
void CreatePlaceholder(Placeholder& placeholder, DosStatus& status);
// Gives the placeholder the zero date and time words through
// RestoreFileDateTime, which ends the run with its report when a step fails.
[[nodiscard]] std::optional<console::ExitStatus> RedatePlaceholder(console::Console& console,
                                                                   const Placeholder& placeholder);
void DeletePlaceholder(const Placeholder& placeholder, DosStatus& status);

}  // namespace dosfile

#endif
