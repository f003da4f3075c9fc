// SPDX-License-Identifier: MIT
// The pin of the run's target, over the host seam.
#include "dosfile/target_pin.h"

#include "private/guarded_call.h"
#include "private/host.h"

namespace dosfile {

TargetPin::TargetPin(const std::string& target_path) {
    static_cast<void>(host::PinTarget(NameCharacters(target_path)));
}

TargetPin::~TargetPin() {
    host::UnpinTarget();
}

}  // namespace dosfile
