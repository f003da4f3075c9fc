// SPDX-License-Identifier: MIT
// Handles on a POSIX system: files opened in the folder that their lookup
// holds, never through a link, checked to be the file that was looked up;
// the lock a run holds on its target; transfers, syncs and sizes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

HandleTable<OpenFile>& OpenFiles() {
    static HandleTable<OpenFile> files;
    return files;
}

OpenFile* FindOpen(FileHandle handle) {
    return OpenFiles().Find(handle);
}

HostResult StatOpen(FileHandle handle, struct stat& info) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return Fstat(handle, &info) == 0 ? HostResult::Ok() : LastError(Direction::Read);
}

namespace {

void CloseQuietly(int fd) {
    static_cast<void>(Close(fd));
}

// Opens an entry of a folder. The open never follows a link and does not
// wait on a FIFO that appeared since the entry was looked at; whatever it
// opened must be a regular file, and the file that the lookup saw when one
// is expected: an entry replaced in between is the file gone.
HostResult OpenChecked(const Site& site, int flags, mode_t mode, bool written, FileHandle& handle) {
    const int fd =
        Openat(site.FolderFd(), site.entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // A create, or an open that empties the file, fails as a write.
        const Direction direction = written || (flags & O_CREAT) != 0 ? Direction::Write : Direction::Read;
        return errno == ELOOP ? HostResult::Refused(DosError::AccessDenied) : LastError(direction);
    }
    struct stat info {};
    HostResult result = HostResult::Ok();
    if (Fstat(fd, &info) != 0) {
        result = LastError(Direction::Read);
    } else if (!S_ISREG(info.st_mode)) {
        result = HostResult::Refused(DosError::AccessDenied);
    } else if (!site.missing && FileIdentity::Of(info) != FileIdentity::Of(site.info)) {
        result = HostResult::Refused(DosError::FileNotFound);
    } else {
        const int status_flags = Fcntl(fd, F_GETFL);
        if (status_flags < 0 || Fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
            result = LastError(Direction::Read);
        }
    }
    if (!result.IsOk()) {
        CloseQuietly(fd);
        return result;
    }
    OpenFiles().Add(fd, OpenFile{written, site.folder, site.entry});
    handle = fd;
    return HostResult::Ok();
}

// Refuses what DOS would not open for the access asked: anything but a
// regular file, and a read-only file for writing.
HostResult CheckOpenable(const Site& site, bool for_writing) {
    if (!S_ISREG(site.info.st_mode)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    return for_writing ? RefuseReadOnly(AttributeSite::Of(site), site.info) : HostResult::Ok();
}

// A new or emptied file counts as written: archive is among its bits.
std::uint16_t CreatedAttributes(std::uint16_t attributes) {
    constexpr std::uint16_t Kept = ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit;
    return static_cast<std::uint16_t>((attributes & Kept) | ArchiveBit);
}

// One read or write of a handle, at its position or at an offset.
template <typename Transfer>
HostResult TransferOnce(FileHandle handle, Direction direction, std::size_t& done, Transfer transfer) {
    OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const ssize_t moved = transfer();
    if (moved < 0) {
        return LastError(direction);
    }
    if (direction == Direction::Write) {
        file->written = true;
        if (moved > 0) {
            NoteFileChanged();
        }
    }
    done = static_cast<std::size_t>(moved);
    return HostResult::Ok();
}

}  // namespace

}  // namespace dosfile::posix

namespace dosfile::host {

using posix::Direction;
using posix::FindOpen;
using posix::LastError;
using posix::OpenFiles;
using posix::Site;

HostResult Open(std::string_view name, std::uint8_t access_mode, FileHandle& handle) {
    int flags = 0;
    switch (access_mode & 0x07) {
    case 0:
        flags = O_RDONLY;
        break;
    case 1:
        flags = O_WRONLY;
        break;
    case 2:
        flags = O_RDWR;
        break;
    default:
        return HostResult::Refused(DosError::InvalidAccessCode);
    }
    Site site;
    HostResult result = posix::LocateTarget(name, site);
    if (result.IsOk()) {
        result = posix::CheckOpenable(site, flags != O_RDONLY);
    }
    return result.IsOk() ? posix::OpenChecked(site, flags, 0, false, handle) : result;
}

HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle) {
    Site site;
    HostResult result = posix::Locate(name, site);
    const std::uint16_t created = posix::CreatedAttributes(attributes);
    // An existing file gets its attributes after it is emptied: one whose
    // record cannot take them is refused before that.
    if (result.IsOk() && !site.missing) {
        result = posix::CheckOpenable(site, true);
        if (result.IsOk()) {
            result =
                posix::CheckAttributes(posix::AttributeSite::Of(site), site.info, created, posix::StoreImplied::No);
        }
    }
    FileHandle fd = -1;
    if (result.IsOk()) {
        result = posix::OpenChecked(site, site.missing ? O_RDWR | O_CREAT | O_EXCL : O_RDWR, 0666, true, fd);
    }
    if (result.IsOk() && !site.missing && posix::Ftruncate(fd, 0) != 0) {
        result = LastError(Direction::Write);
    }
    struct stat info {};
    if (result.IsOk()) {
        NoteFileChanged();
        result = posix::Fstat(fd, &info) == 0
                     ? posix::ApplyAttributes(posix::AttributeSite::OfOpen(fd), info, created, posix::StoreImplied::No)
                     : LastError(Direction::Read);
    }
    if (!result.IsOk()) {
        if (fd >= 0) {
            OpenFiles().Remove(fd);
            posix::CloseQuietly(fd);
        }
        return result;
    }
    handle = fd;
    return HostResult::Ok();
}

HostResult CreateNew(std::string_view name, FileHandle& handle) {
    Site site;
    const HostResult result = posix::Locate(name, site);
    if (!result.IsOk()) {
        return result;
    }
    // O_EXCL also refuses an entry that appeared since, even a dangling link.
    return site.missing ? NoteChange(posix::OpenChecked(site, O_RDWR | O_CREAT | O_EXCL, 0666, false, handle))
                        : HostResult::Refused(DosError::FileExists);
}

HostResult Close(FileHandle handle) {
    const posix::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const bool written = file->written;
    if (written && file->archives) {
        posix::MarkArchived(handle);
    }
    OpenFiles().Remove(handle);
    return posix::Close(handle) == 0 ? HostResult::Ok() : LastError(written ? Direction::Write : Direction::Read);
}

HostResult DeleteOpened(FileHandle handle) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    const posix::OpenFile* file = FindOpen(handle);
    const HostResult names =
        posix::StillNames(file->folder->Get(), file->entry, posix::FileIdentity::Of(info), Direction::Write);
    if (!names.IsOk()) {
        return names;
    }
    return NoteChange(posix::Unlinkat(file->folder->Get(), file->entry.c_str()) == 0 ? HostResult::Ok()
                                                                                     : LastError(Direction::Write));
}

// The lock is flock's, which only programs that ask for it see: it keeps
// out another run of this program, not another program. A file system
// that keeps no locks gives none, and the run goes on as it always did.
HostResult OpenLocked(std::string_view name, LockKind kind, FileHandle& handle) {
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // NFS makes flock a lock on a byte range, and an exclusive one there
    // needs an open for writing: the read-only open's EBADF asks for it.
    for (const std::uint8_t access_mode : {std::uint8_t{0}, std::uint8_t{2}}) {
        FileHandle opened = -1;
        const HostResult result = Open(name, access_mode, opened);
        if (!result.IsOk()) {
            return result;
        }
        if (posix::Flock(opened, operation) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            handle = opened;
            return HostResult::Ok();
        }
        const bool needs_writing = errno == EBADF && access_mode == 0 && kind == LockKind::Exclusive;
        const HostResult refused = LastError(Direction::Read);
        OpenFiles().Remove(opened);
        posix::CloseQuietly(opened);
        if (!needs_writing) {
            return refused;
        }
    }
    return HostResult::Refused(DosError::InvalidHandle);
}

HostResult CountNames(FileHandle handle, std::uint32_t& names) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    names = static_cast<std::uint32_t>(info.st_nlink);
    return HostResult::Ok();
}

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const int whence = from == SeekFrom::Start ? SEEK_SET : (from == SeekFrom::Current ? SEEK_CUR : SEEK_END);
    const off_t moved = posix::Lseek(handle, static_cast<off_t>(offset), whence);
    if (moved < 0) {
        return LastError(Direction::Read);
    }
    position = moved;
    return HostResult::Ok();
}

HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done) {
    return posix::TransferOnce(handle, Direction::Read, done,
                               [&] { return posix::Read(handle, buffer.data(), buffer.size()); });
}

HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return posix::TransferOnce(handle, Direction::Write, done,
                               [&] { return posix::Write(handle, buffer.data(), buffer.size()); });
}

HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done) {
    return posix::TransferOnce(handle, Direction::Read, done, [&] {
        return posix::Pread(handle, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    });
}

HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done) {
    return posix::TransferOnce(handle, Direction::Write, done, [&] {
        return posix::Pwrite(handle, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    });
}

HostResult Sync(FileHandle handle) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    return posix::Fsync(handle) == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

HostResult StartWriteback(FileHandle handle, std::int64_t offset, std::int64_t length) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    // Only a head start for the sync that follows: a file system that
    // cannot do it loses nothing.
    if (posix::SyncFileRange(handle, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0 && errno != ENOSYS &&
        errno != EINVAL && errno != ESPIPE && errno != EOPNOTSUPP) {
        return LastError(Direction::Write);
    }
    return HostResult::Ok();
}

HostResult SyncFolderOf(FileHandle handle) {
    const posix::OpenFile* file = FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    const posix::PathFd folder(posix::OpenFolderToSync(file->folder->Get()));
    if (!folder.IsOpen()) {
        return LastError(Direction::Write);
    }
    return posix::Fsync(folder.Get()) == 0 ? HostResult::Ok() : LastError(Direction::Write);
}

HostResult IdentityOf(FileHandle handle, LastingIdentity& identity) {
    if (FindOpen(handle) == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    struct statx info {};
    if (posix::Statx(handle, STATX_INO | STATX_BTIME, &info) != 0) {
        return LastError(Direction::Read);
    }
    // The device number is left out: a remount may give the same disk
    // another.
    identity = LastingIdentity{};
    identity.index = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.has_birth = true;
        identity.birth_seconds = info.stx_btime.tv_sec;
        identity.birth_nanoseconds = static_cast<std::int32_t>(info.stx_btime.tv_nsec);
    }
    return HostResult::Ok();
}

HostResult BlockSize(FileHandle handle, std::int64_t& bytes) {
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    bytes = info.st_blksize;
    return HostResult::Ok();
}

}  // namespace dosfile::host
