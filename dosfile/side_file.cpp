// SPDX-License-Identifier: MIT
// Files of the program's own beside the target, each step in the guarded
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

DosStatus ListSideEntries(std::string_view tail_start, std::vector<SideEntry>& entries) {
    return Guarded([&] { return host::ListBeside(tail_start, entries); });
}

DosStatus FillRandom(std::span<std::uint8_t> bytes) {
    return Guarded([&] { return host::FillRandom(bytes); });
}

SideFile::~SideFile() {
    Close();
}

void SideFile::Close() {
    if (IsOpen()) {
        // Whatever was to be kept is synced before; the close loses nothing.
        static_cast<void>(host::Close(handle_));
        handle_ = -1;
    }
}

DosStatus SideFile::Create(std::string_view tail) {
    FileHandle opened = -1;
    const DosStatus status = Guarded([&] { return host::CreatePrivateBeside(tail, opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus SideFile::Open(std::string_view tail) {
    FileHandle opened = -1;
    const DosStatus status = Guarded([&] { return host::OpenPrivateBeside(tail, opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus SideFile::Append(std::span<const std::uint8_t> bytes) {
    return WriteWhole(handle_, bytes);
}

DosStatus SideFile::WriteAtStart(std::span<const std::uint8_t> bytes) {
    std::int64_t start = 0;
    const DosStatus status = Guarded([&] { return host::Seek(handle_, 0, SeekFrom::Start, start); });
    return status.IsSuccess() ? WriteWhole(handle_, bytes) : status;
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

DosStatus SideFile::Sync() {
    return Guarded([&] { return host::Sync(handle_); });
}

DosStatus SideFile::SyncFolder() {
    return Guarded([&] { return host::SyncFolderOf(handle_); });
}

DosStatus SideFile::Identity(LastingIdentity& identity) {
    return Guarded([&] { return host::IdentityOf(handle_, identity); });
}

DosStatus SideFile::Rename(std::string_view tail) {
    return Guarded([&] { return host::RenameBeside(handle_, tail); });
}

DosStatus SideFile::Remove(FolderSync folder_sync) {
    DosStatus status = Guarded([&] { return host::DeleteOpened(handle_); });
    if (status.IsSuccess() && folder_sync == FolderSync::Yes) {
        status = Guarded([&] { return host::SyncFolderOf(handle_); });
    }
    // The entry is gone: the close loses nothing.
    Close();
    return status;
}

}  // namespace dosfile
