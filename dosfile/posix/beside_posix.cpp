// SPDX-License-Identifier: MIT
// Files beside the pinned target on a POSIX system, named after it in the
// pinned folder: looked at without being opened or followed, made so that
// only the runner may read or write them, and opened only when they are the
// runner's own (or root's) in that form. Another user may put anything
// under such a name in a shared folder; nothing of that user's is opened.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

namespace {

constexpr mode_t PrivateMode = S_IRUSR | S_IWUSR;
constexpr mode_t OthersAccess = S_IRWXG | S_IRWXO;

EntryOwner OwnerOf(const struct stat& info) {
    if (info.st_uid == ::geteuid()) {
        return EntryOwner::Runner;
    }
    return info.st_uid == 0 ? EntryOwner::Administrator : EntryOwner::Other;
}

// A user's name from the user database, or the number where it has none.
std::string UserName(uid_t uid, std::optional<gid_t>& primary_group) {
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        primary_group = found->pw_gid;
        return found->pw_name;
    }
    primary_group.reset();
    return "user " + std::to_string(uid);
}

bool InGroup(const std::string& name, gid_t primary_group, gid_t group) {
    if (primary_group == group) {
        return true;
    }
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(name.c_str(), primary_group, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 64);
        count = static_cast<int>(groups.size());
    }
    return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Whether another user may write the target, by its permission bits: its
// owner always may (it may change them). A user the database does not know
// may be in any group.
bool MayWrite(uid_t uid, const std::string& name, std::optional<gid_t> primary_group, const struct stat& target) {
    if (uid == target.st_uid || (target.st_mode & S_IWOTH) != 0) {
        return true;
    }
    if ((target.st_mode & S_IWGRP) == 0) {
        return false;
    }
    return !primary_group || InGroup(name, *primary_group, target.st_gid);
}

SideEntry Describe(std::string tail, const struct stat& info) {
    SideEntry entry;
    entry.tail = std::move(tail);
    entry.regular = S_ISREG(info.st_mode);
    entry.links = static_cast<std::uint32_t>(info.st_nlink);
    entry.owner = OwnerOf(info);
    entry.private_to_owner = (info.st_mode & OthersAccess) == 0;
    return entry;
}

void CloseQuietly(int fd) {
    static_cast<void>(Close(fd));
}

// Removes an entry made a moment ago, only while it still names that file.
void RemoveMade(const PinnedPlace& pin, const std::string& name, int fd) {
    struct stat info {};
    if (Fstat(fd, &info) == 0 && StillNames(pin.folder->Get(), name, FileIdentity::Of(info), Direction::Write).IsOk()) {
        static_cast<void>(Unlinkat(pin.folder->Get(), name.c_str()));
    }
    CloseQuietly(fd);
}

}  // namespace

}  // namespace dosfile::posix

namespace dosfile::host {

using posix::Direction;
using posix::LastError;

HostResult ListBeside(std::string_view tail_start, std::vector<SideEntry>& entries) {
    const std::optional<posix::PinnedPlace> pin = posix::Pinned();
    if (!pin) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const std::string start = pin->entry + std::string(tail_start);
    const int folder = pin->folder->Get();
    std::optional<struct stat> target;
    HostResult failure = HostResult::Ok();
    entries.clear();
    const HostResult scanned = posix::ScanFolder(folder, [&](const char* name) {
        const std::string_view entry_name(name);
        if (!entry_name.starts_with(start)) {
            return false;
        }
        struct stat info {};
        if (posix::Fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was read: nothing to tell of it.
            if (errno != ENOENT) {
                failure = LastError(Direction::Read);
            }
            return !failure.IsOk();
        }
        SideEntry entry = posix::Describe(std::string(entry_name.substr(pin->entry.size())), info);
        if (entry.owner == EntryOwner::Other) {
            if (!target) {
                target.emplace();
                if (posix::Fstatat(folder, pin->entry.c_str(), &*target, AT_SYMLINK_NOFOLLOW) != 0) {
                    failure = LastError(Direction::Read);
                    return true;
                }
            }
            std::optional<gid_t> primary_group;
            entry.owner_name = posix::UserName(info.st_uid, primary_group);
            entry.owner_may_write_target = posix::MayWrite(info.st_uid, entry.owner_name, primary_group, *target);
        }
        entries.push_back(std::move(entry));
        return false;
    });
    return scanned.IsOk() ? failure : scanned;
}

HostResult CreatePrivateBeside(std::string_view tail, FileHandle& handle) {
    const std::optional<posix::PinnedPlace> pin = posix::Pinned();
    if (!pin) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const std::string name = pin->entry + std::string(tail);
    const int fd = posix::Openat(pin->folder->Get(), name.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, posix::PrivateMode);
    if (fd < 0) {
        return LastError(Direction::Write);
    }
    // The mode again, whatever the umask took from it. A file system that
    // keeps no modes of its own (FAT, say) refuses it or ignores it: such a
    // file could not be kept from the others.
    struct stat info {};
    if (posix::Fchmod(fd, posix::PrivateMode) != 0 || posix::Fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 0777) != posix::PrivateMode || info.st_nlink != 1) {
        posix::RemoveMade(*pin, name, fd);
        return HostResult::Refused(DosError::AccessDenied);
    }
    posix::OpenFiles().Add(fd, posix::OpenFile{false, pin->folder, name});
    handle = fd;
    return HostResult::Ok();
}

HostResult OpenPrivateBeside(std::string_view tail, FileHandle& handle) {
    const std::optional<posix::PinnedPlace> pin = posix::Pinned();
    if (!pin) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    const std::string name = pin->entry + std::string(tail);
    // Not even a FIFO that took the name since it was looked at keeps the
    // open waiting.
    const int fd =
        posix::Openat(pin->folder->Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP ? HostResult::Refused(DosError::AccessDenied) : LastError(Direction::Read);
    }
    struct stat info {};
    if (posix::Fstat(fd, &info) != 0) {
        const HostResult failed = LastError(Direction::Read);
        posix::CloseQuietly(fd);
        return failed;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || posix::OwnerOf(info) == EntryOwner::Other ||
        (info.st_mode & posix::OthersAccess) != 0) {
        posix::CloseQuietly(fd);
        return HostResult::Refused(DosError::AccessDenied);
    }
    posix::OpenFiles().Add(fd, posix::OpenFile{false, pin->folder, name});
    handle = fd;
    return HostResult::Ok();
}

HostResult RenameBeside(FileHandle handle, std::string_view tail) {
    const std::optional<posix::PinnedPlace> pin = posix::Pinned();
    posix::OpenFile* file = posix::FindOpen(handle);
    if (file == nullptr) {
        return HostResult::Refused(DosError::InvalidHandle);
    }
    if (!pin) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    struct stat info {};
    if (const HostResult result = posix::StatOpen(handle, info); !result.IsOk()) {
        return result;
    }
    const posix::FileIdentity identity = posix::FileIdentity::Of(info);
    const int folder = file->folder->Get();
    const std::string name = pin->entry + std::string(tail);
    if (const HostResult names = posix::StillNames(folder, file->entry, identity, Direction::Write); !names.IsOk()) {
        return names;
    }
    if (posix::Renameat(folder, file->entry.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return LastError(Direction::Write);
        }
        // A file system that cannot be asked not to replace: the name is
        // one nobody could foresee, and it is looked at just before.
        struct stat existing {};
        if (posix::Fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            return HostResult::Refused(DosError::FileExists);
        }
        if (errno != ENOENT) {
            return LastError(Direction::Write);
        }
        if (posix::Renameat(folder, file->entry.c_str(), folder, name.c_str()) != 0) {
            return LastError(Direction::Write);
        }
    }
    // Someone who may write the folder could have put another file under
    // the old name in the instant before the rename.
    if (const HostResult names = posix::StillNames(folder, name, identity, Direction::Write); !names.IsOk()) {
        return names;
    }
    file->entry = name;
    return HostResult::Ok();
}

HostResult FillRandom(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return HostResult::DriveError(CriticalError::GeneralFailure);
        }
        done += static_cast<std::size_t>(got);
    }
    return HostResult::Ok();
}

}  // namespace dosfile::host
