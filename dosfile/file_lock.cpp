// SPDX-License-Identifier: MIT
// The lock that a run holds on its target, in the guarded frame of the
// handle services.
#include "dosfile/file_lock.h"

#include "private/guarded_call.h"
#include "private/host.h"

namespace dosfile {

namespace {

// As the handle services: fail on a drive error, write protection as 0xFF.
constexpr ServiceTraits FileLockTraits{.answer = TrapAnswer::Fail, .records_zero_as_ff = true};

template <typename HostCall>
DosStatus Guarded(HostCall host_call) {
    return GuardedHostCall(FileLockTraits, host_call);
}

}  // namespace

FileLock::~FileLock() {
    if (handle_ >= 0) {
        // Nothing was written through the handle, so its close loses nothing.
        static_cast<void>(host::Close(handle_));
    }
}

DosStatus FileLock::Take(const std::string& name, LockKind kind) {
    if (handle_ >= 0) {
        static_cast<void>(host::Close(handle_));
        handle_ = -1;
    }
    FileHandle opened = -1;
    const DosStatus status = Guarded([&] { return host::OpenLocked(NameCharacters(name), kind, opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus FileLock::CountNames(std::uint32_t& names) const {
    if (handle_ < 0) {
        return InvalidHandle;
    }
    return Guarded([&] { return host::CountNames(handle_, names); });
}

}  // namespace dosfile
