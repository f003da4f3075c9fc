// SPDX-License-Identifier: MIT
// The record of whether this run has changed a file.
#include "dosfile/file_changes.h"

namespace dosfile {

namespace {

bool g_file_changed = false;

}  // namespace

void NoteFileChanged() {
    g_file_changed = true;
}

bool FileChanged() {
    return g_file_changed;
}

}  // namespace dosfile
