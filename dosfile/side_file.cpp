// SPDX-License-Identifier: MIT
// A file of the program's own beside the target, each step in the guarded
// frame of the handle services.
#include "dosfile/side_file.h"

#include "private/guarded_call.h"
#include "private/host.h"
#include "private/whole_transfers.h"

namespace dosfile {

namespace {

template <typename HostCall>
DosStatus Guarded(HostCall host_call) {
    return GuardedHostCall(PositionedFileTraits, host_call);
}

constexpr DosStatus TooLong = DosStatus::Refused(DosError::ReadFault);

}  // namespace

SideFile::~SideFile() {
    if (IsOpen()) {
        // Whatever was to be kept is synced before; the close loses nothing.
        static_cast<void>(host::Close(handle_));
    }
}

DosStatus SideFile::Create(const std::string& name) {
    FileHandle opened = -1;
    const DosStatus status = Guarded([&] { return host::CreateNew(NameCharacters(name), opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus SideFile::Open(const std::string& name) {
    FileHandle opened = -1;
    const DosStatus status = Guarded([&] { return host::Open(NameCharacters(name), 0, opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus SideFile::Append(std::span<const std::uint8_t> bytes) {
    return WriteWhole(handle_, bytes);
}

DosStatus SideFile::ReadAll(std::vector<std::uint8_t>& bytes, std::size_t limit) {
    std::int64_t size = 0;
    DosStatus status = Guarded([&] { return host::Seek(handle_, 0, SeekFrom::End, size); });
    if (!status.IsSuccess()) {
        return status;
    }
    if (size < 0 || static_cast<std::uint64_t>(size) > limit) {
        return TooLong;
    }
    // From the start again, in the order the file was written.
    std::int64_t start = 0;
    status = Guarded([&] { return host::Seek(handle_, 0, SeekFrom::Start, start); });
    if (!status.IsSuccess()) {
        return status;
    }
    bytes.assign(static_cast<std::size_t>(size), 0);
    return ReadWhole(handle_, bytes);
}

DosStatus SideFile::SyncWithFolder() {
    const DosStatus status = Guarded([&] { return host::Sync(handle_); });
    return status.IsSuccess() ? Guarded([&] { return host::SyncFolderOf(handle_); }) : status;
}

DosStatus SideFile::Remove() {
    DosStatus status = Guarded([&] { return host::DeleteOpened(handle_); });
    if (status.IsSuccess()) {
        status = Guarded([&] { return host::SyncFolderOf(handle_); });
    }
    // The entry is gone and the folder synced: the close loses nothing.
    static_cast<void>(host::Close(handle_));
    handle_ = -1;
    return status;
}

}  // namespace dosfile
