// SPDX-License-Identifier: MIT
// Whole buffers through a handle, over the host seam.
#include "private/whole_transfers.h"

#include "private/guarded_call.h"
#include "private/host.h"

namespace dosfile {

namespace {

// Calls 'transfer' for what is left until all of it is done; a call that
// moves nothing ends it with 'short_status'.
template <typename Bytes, typename Transfer>
DosStatus TransferWhole(Bytes bytes, DosStatus short_status, Transfer transfer) {
    while (!bytes.empty()) {
        std::size_t done = 0;
        const DosStatus status = GuardedHostCall(PositionedFileTraits, [&] { return transfer(bytes, done); });
        if (!status.IsSuccess()) {
            return status;
        }
        if (done == 0) {
            return short_status;
        }
        bytes = bytes.subspan(done);
    }
    return DosStatus::Success();
}

}  // namespace

DosStatus ReadWhole(FileHandle handle, std::span<std::uint8_t> buffer) {
    return TransferWhole(
        buffer, DosStatus::Refused(DosError::ReadFault),
        [&](std::span<std::uint8_t> left, std::size_t& done) { return host::Read(handle, left, done); });
}

DosStatus WriteWhole(FileHandle handle, std::span<const std::uint8_t> bytes) {
    return TransferWhole(
        bytes, DosStatus::Refused(DosError::DiskFull),
        [&](std::span<const std::uint8_t> left, std::size_t& done) { return host::Write(handle, left, done); });
}

}  // namespace dosfile
