// SPDX-License-Identifier: MIT
// The handle services on Windows that move a file's position and its
// bytes: seeks, reads and writes, flushes and the block size.
#include <windows.h>

#include <algorithm>
#include <optional>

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

// Puts the handle's position at an offset, unless it stands there
// already: the transform reads each chunk where the last write ended.
HostResult MoveTo(const win32::OpenFile& file, std::int64_t offset, Direction direction) {
    if (offset < 0) {
        return win32::FromWin32Error(ERROR_NEGATIVE_SEEK, direction);
    }
    std::optional<std::int64_t>& known = file.position->offset;
    if (known == offset) {
        return HostResult::Ok();
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (::SetFilePointerEx(file.handle, distance, nullptr, FILE_BEGIN) == 0) {
        known.reset();
        return LastError(direction);
    }
    known = offset;
    return HostResult::Ok();
}

// One read or write of a handle, at its position or, given an offset, at
// that offset (a positioned transfer moves the handle's position too). The
// offset is reached by a seek and a plain transfer, never by an OVERLAPPED
// one: under Wine each of those costs a request to the server besides.
template <typename Transfer>
HostResult TransferOnce(FileHandle handle, Direction direction, const std::int64_t* offset, std::size_t& done,
                        Transfer transfer) {
    win32::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    if (offset != nullptr) {
        if (const HostResult moved = MoveTo(*file, *offset, direction); !moved.IsOk()) {
            return moved;
        }
    }
    std::optional<std::int64_t>& known = file->position->offset;
    DWORD moved = 0;
    // A read at or past the end is a transfer of no bytes, as on DOS.
    if (transfer(file->handle, moved) == 0 && !(direction == Direction::Read && ::GetLastError() == ERROR_HANDLE_EOF)) {
        known.reset();
        return LastError(direction);
    }
    if (known) {
        *known += moved;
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
    return TransferOnce(handle, Direction::Read, offset, done, [&](HANDLE file, DWORD& moved) {
        return ::ReadFile(file, buffer.data(), Asked(buffer.size()), &moved, nullptr);
    });
}

HostResult WriteSpan(FileHandle handle, const std::int64_t* offset, std::span<const std::uint8_t> buffer,
                     std::size_t& done) {
    return TransferOnce(handle, Direction::Write, offset, done, [&](HANDLE file, DWORD& moved) {
        return ::WriteFile(file, buffer.data(), Asked(buffer.size()), &moved, nullptr);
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
        file->position->offset.reset();
        return LastError(Direction::Read);
    }
    position = moved.QuadPart;
    file->position->offset = position;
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
