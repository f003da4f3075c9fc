// SPDX-License-Identifier: MIT
// Whether this run has changed a file, so that the end of a run that could
// not show its final screen can still say whether the file was touched.
#ifndef TALVEK_DOSFILE_FILE_CHANGES_H
#define TALVEK_DOSFILE_FILE_CHANGES_H

namespace dosfile {

// Noted by the host layer when a call has written to a file, made, emptied,
// re-dated or deleted one, or changed its attributes.
void NoteFileChanged();
[[nodiscard]] bool FileChanged();

}  // namespace dosfile

#endif
