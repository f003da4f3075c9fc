// SPDX-License-Identifier: MIT
// The run's target, pinned for as long as a TargetPin lives: the folder
// that holds it is opened once and the file's identity kept, and every file
// service given that name then acts on that file only, in that folder,
// never through a link in its last component. A file that another program
// puts under the name meanwhile counts as the target gone; names beside the
// target (the placeholder of "/d", the transform's journal) are made in the
// same folder. Nobody who owns a folder on the path can so steer a step of
// the run onto another file.
#ifndef TALVEK_DOSFILE_TARGET_PIN_H
#define TALVEK_DOSFILE_TARGET_PIN_H

#include <string>

namespace dosfile {

class TargetPin {
public:
    // The name in TargetPath form. A name that cannot be resolved pins
    // nothing: the attribute query that follows reports why.
    explicit TargetPin(const std::string& target_path);
    ~TargetPin();
    TargetPin(const TargetPin&) = delete;
    TargetPin& operator=(const TargetPin&) = delete;
};

}  // namespace dosfile

#endif
