// SPDX-License-Identifier: MIT
// The handle services on Windows that move a file's position and its
// bytes: seeks, reads and writes, flushes and the block size.
#include <windows.h>

#include <algorithm>

#include "private/host.h"
#include "private/host_rules.h"
#include "win32/handles_win32.h"
#include "win32/names_win32.h"

namespace dosfile::host {

using win32::Direction;
using win32::FindOpen;
using win32::LastError;

namespace {

// The most that one ReadFile or WriteFile is asked for; less is a short transfer.
constexpr std::size_t LargestTransfer = DWORD{1} << 30;

// One read or write of a handle, at its position or, given an offset, at
// that offset (a positioned transfer moves the handle's position too).
template <typename Transfer>
HostResult TransferOnce(FileHandle handle, Direction direction, const std::int64_t* offset, std::size_t& done,
                        Transfer transfer) {
    win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    if (offset != nullptr && *offset < 0) {
        return win32::FromWin32Error(ERROR_NEGATIVE_SEEK, direction);
    }
    OVERLAPPED at{};
    if (offset != nullptr) {
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(*offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(*offset) >> 32);
    }
    DWORD moved = 0;
    // A positioned read at or past the end says so with an error; DOS and
    // the POSIX build answer a transfer of no bytes.
    if (transfer(file->handle, offset != nullptr ? &at : nullptr, moved) == 0 &&
        !(direction == Direction::Read && ::GetLastError() == ERROR_HANDLE_EOF)) {
        return LastError(direction);
    }
    if (direction == Direction::Write) {
        file->written = true;
        if (moved > 0) {
            NoteFileChanged();
        }
    }
    done = moved;
    return HostResult::Ok();
}

DWORD Asked(std::size_t size) {
    return static_cast<DWORD>(std::min(size, LargestTransfer));
}

HostResult ReadSpan(FileHandle handle, const std::int64_t* offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return TransferOnce(handle, Direction::Read, offset, done, [&](HANDLE file, OVERLAPPED* at, DWORD& moved) {
        return ::ReadFile(file, buffer.data(), Asked(buffer.size()), &moved, at);
    });
}

HostResult WriteSpan(FileHandle handle, const std::int64_t* offset, std::span<const std::uint8_t> buffer,
                     std::size_t& done) {
    return TransferOnce(handle, Direction::Write, offset, done, [&](HANDLE file, OVERLAPPED* at, DWORD& moved) {
        return ::WriteFile(file, buffer.data(), Asked(buffer.size()), &moved, at);
    });
}

}  // namespace

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
    const win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : (from == SeekFrom::Current ? FILE_CURRENT : FILE_END);
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER moved{};
    if (::SetFilePointerEx(file->handle, distance, &moved, method) == 0) {
        return LastError(Direction::Read);
    }
    position = moved.QuadPart;
    return HostResult::Ok();
}

HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done) {
    return ReadSpan(handle, nullptr, buffer, done);
}

HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return WriteSpan(handle, nullptr, buffer, done);
}

HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return ReadSpan(handle, &offset, buffer, done);
}

HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return WriteSpan(handle, &offset, buffer, done);
}

HostResult Sync(FileHandle handle) {
    const win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return ::FlushFileBuffers(file->handle) != 0 ? HostResult::Ok() : LastError(Direction::Write);
}

// Windows caches a file in pages, and a device may prefer larger sectors
// than that: the larger of the two. A system that cannot tell the sector
// size (before Windows 8) leaves the page.
HostResult BlockSize(FileHandle handle, std::int64_t& bytes) {
    const win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    bytes = system.dwPageSize;
    FILE_STORAGE_INFO storage{};
    if (::GetFileInformationByHandleEx(file->handle, FileStorageInfo, &storage, sizeof storage) != 0) {
        bytes = std::max<std::int64_t>(bytes, storage.PhysicalBytesPerSectorForPerformance);
    }
    return HostResult::Ok();
}

}  // namespace dosfile::host
