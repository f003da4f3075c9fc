// SPDX-License-Identifier: MIT
// Positioned byte access for the transform and the overwrite, with every
// refusal and every short transfer reported as a status.
#include "dosfile/positioned_file.h"

#include "private/guarded_call.h"
#include "private/whole_transfers.h"

namespace dosfile {

namespace {

constexpr DosStatus ShortRead = DosStatus::Refused(DosError::ReadFault);
constexpr DosStatus ShortWrite = DosStatus::Refused(DosError::DiskFull);

// Runs one host call in the frame and turns its outcome into a status.
template <typename HostCall>
DosStatus Guarded(HostCall host_call) {
    return GuardedHostCall(PositionedFileTraits, host_call);
}

// One transfer at a 1-based position: a count short of the buffer is a
// failure, since the callers rewrite the file in place and must not go on
// with part of a chunk.
template <typename Buffer, typename Transfer>
DosStatus TransferAt(FileHandle handle, std::int64_t position, Buffer buffer, DosStatus short_status,
                     Transfer transfer) {
    if (buffer.empty()) {
        return DosStatus::Success();
    }
    if (handle < 0) {
        return InvalidHandle;
    }
    std::size_t done = 0;
    const DosStatus status = Guarded([&] { return transfer(handle, position - 1, buffer, done); });
    if (status.IsSuccess() && done != buffer.size()) {
        return short_status;
    }
    return status;
}

}  // namespace

PositionedFile::~PositionedFile() {
    if (IsOpen()) {
        static_cast<void>(Close());
    }
}

DosStatus PositionedFile::Open(const std::string& name) {
    if (IsOpen()) {
        static_cast<void>(Close());
    }
    FileHandle opened = -1;
    const DosStatus status =
        Guarded([&] { return host::Open(NameCharacters(name), static_cast<std::uint8_t>(ReadWriteAccess), opened); });
    if (status.IsSuccess()) {
        handle_ = opened;
    }
    return status;
}

DosStatus PositionedFile::ReadAt(std::int64_t position, std::span<std::uint8_t> buffer) {
    return TransferAt(handle_, position, buffer, ShortRead, host::ReadAt);
}

DosStatus PositionedFile::ReadOn(std::span<std::uint8_t> buffer) {
    return IsOpen() ? ReadWhole(handle_, buffer) : InvalidHandle;
}

DosStatus PositionedFile::Rewind() {
    std::int64_t start = 0;
    return IsOpen() ? Guarded([&] { return host::Seek(handle_, 0, SeekFrom::Start, start); }) : InvalidHandle;
}

DosStatus PositionedFile::WriteAt(std::int64_t position, std::span<const std::uint8_t> buffer) {
    return TransferAt(handle_, position, buffer, ShortWrite, host::WriteAt);
}

DosStatus PositionedFile::Sync() {
    if (!IsOpen()) {
        return InvalidHandle;
    }
    return Guarded([&] { return host::Sync(handle_); });
}

// Only a hint for the size of the transfers, so a refusal is no failure.
std::int64_t PositionedFile::BlockSize() {
    std::int64_t bytes = 0;
    if (!IsOpen() || !Guarded([&] { return host::BlockSize(handle_, bytes); }).IsSuccess()) {
        return 0;
    }
    return bytes;
}

DosStatus PositionedFile::StartWriteback(std::int64_t position, std::int64_t length) {
    return IsOpen() ? Guarded([&] { return host::StartWriteback(handle_, position - 1, length); }) : InvalidHandle;
}

DosStatus PositionedFile::Identity(LastingIdentity& identity) {
    return IsOpen() ? Guarded([&] { return host::IdentityOf(handle_, identity); }) : InvalidHandle;
}

DosStatus PositionedFile::CountNames(std::uint32_t& names) {
    return IsOpen() ? Guarded([&] { return host::CountNames(handle_, names); }) : InvalidHandle;
}

DosStatus PositionedFile::GetExactTime(std::int64_t& seconds, std::int32_t& nanoseconds) {
    return IsOpen() ? Guarded([&] { return host::GetExactTime(handle_, seconds, nanoseconds); }) : InvalidHandle;
}

DosStatus PositionedFile::SetExactTime(std::int64_t seconds, std::int32_t nanoseconds) {
    return IsOpen() ? Guarded([&] { return host::SetExactTime(handle_, seconds, nanoseconds); }) : InvalidHandle;
}

DosStatus PositionedFile::Size(std::int64_t& size) {
    if (!IsOpen()) {
        return InvalidHandle;
    }
    std::int64_t end = 0;
    const DosStatus status = Guarded([&] { return host::Seek(handle_, 0, SeekFrom::End, end); });
    if (status.IsSuccess()) {
        size = end;
    }
    return status;
}

// The handle is given up whatever the close answers: the system has
// released it either way.
DosStatus PositionedFile::Close() {
    if (!IsOpen()) {
        return InvalidHandle;
    }
    const FileHandle handle = handle_;
    handle_ = -1;
    return Guarded([&] { return host::Close(handle); });
}

}  // namespace dosfile
