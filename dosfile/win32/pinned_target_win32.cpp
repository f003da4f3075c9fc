// SPDX-License-Identifier: MIT
// The run's pinned target on Windows.
#include "private/host.h"

namespace dosfile::host {

HostResult PinTarget(std::string_view) {
    return HostResult::Ok();
}

void UnpinTarget() {}

HostResult DeleteOpened(FileHandle) {
    return HostResult::Refused(DosError::InvalidFunction);
}

}  // namespace dosfile::host
