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
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

namespace {

constexpr mode_t PrivateMode = S_IRUSR | S_IWUSR;
constexpr mode_t OthersAccess = S_IRWXG | S_IRWXO;

void CloseQuietly(int fd) {
    static_cast<void>(Close(fd));
}

EntryOwner OwnerOf(const struct stat& info) {
    if (info.st_uid == ::geteuid()) {
        return EntryOwner::Runner;
    }
    return info.st_uid == 0 ? EntryOwner::Administrator : EntryOwner::Other;
}

// A user as the user database knows it: the name, or the number where it
// has none, and the groups the user is in, where it knows them.
struct User {
    uid_t uid = 0;
    std::string name;
    std::optional<std::vector<gid_t>> groups;

    [[nodiscard]] bool MayBeIn(gid_t group) const {
        return !groups || std::find(groups->begin(), groups->end(), group) != groups->end();
    }
};

User LookUpUser(uid_t uid) {
    User user;
    user.uid = uid;
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        user.name = "user " + std::to_string(uid);
        return user;
    }
    user.name = found->pw_name;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 64);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    user.groups = std::move(groups);
    return user;
}

// The target's access list, as the system keeps it in its extended
// attribute: a version word, then entries of a tag, permission bits and
// an id.
struct AccessEntry {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::uint32_t id = 0;
};
constexpr std::uint16_t UserObject = 0x01;
constexpr std::uint16_t NamedUser = 0x02;
constexpr std::uint16_t GroupObject = 0x04;
constexpr std::uint16_t NamedGroup = 0x08;
constexpr std::uint16_t Mask = 0x10;
constexpr std::uint16_t Others = 0x20;
constexpr std::uint16_t WritePermission = 0x02;

// The entries, none for a file without an access list, nothing where the
// list cannot be read.
std::optional<std::vector<AccessEntry>> AccessList(int folder, const std::string& entry) {
    const int fd = Openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4096> bytes{};
    const ssize_t size = Fgetxattr(fd, "system.posix_acl_access", bytes.data(), bytes.size());
    const int error = errno;
    CloseQuietly(fd);
    if (size < 0) {
        return error == ENODATA || error == ENOTSUP ? std::optional(std::vector<AccessEntry>{}) : std::nullopt;
    }
    if (size < 4 || (size - 4) % 8 != 0) {
        return std::nullopt;
    }
    std::vector<AccessEntry> entries;
    for (ssize_t at = 4; at < size; at += 8) {
        AccessEntry read;
        std::memcpy(&read.tag, bytes.data() + at, 2);
        std::memcpy(&read.permissions, bytes.data() + at + 2, 2);
        std::memcpy(&read.id, bytes.data() + at + 4, 4);
        entries.push_back(read);
    }
    return entries;
}

// Whether an access list lets the user write, as the system decides it:
// the user's own entry, else the groups the user is in, else the others;
// the mask bounds all but the owner's and the others'.
bool ListLetsWrite(const std::vector<AccessEntry>& list, const User& user, const struct stat& target) {
    std::uint16_t mask = 0x07;
    for (const AccessEntry& entry : list) {
        mask = entry.tag == Mask ? entry.permissions : mask;
    }
    bool in_a_group = false;
    bool group_writes = false;
    for (const AccessEntry& entry : list) {
        if (entry.tag == NamedUser && entry.id == user.uid) {
            return (entry.permissions & mask & WritePermission) != 0;
        }
        const bool group = (entry.tag == GroupObject && user.MayBeIn(target.st_gid)) ||
                           (entry.tag == NamedGroup && user.MayBeIn(static_cast<gid_t>(entry.id)));
        in_a_group = in_a_group || group;
        group_writes = group_writes || (group && (entry.permissions & mask & WritePermission) != 0);
    }
    if (in_a_group) {
        return group_writes;
    }
    return std::any_of(list.begin(), list.end(), [](const AccessEntry& entry) {
        return entry.tag == Others && (entry.permissions & WritePermission) != 0;
    });
}

// Whether another user may write the target: its owner always may (it may
// change its permissions); anyone else as its access list, or without one
// its permission bits, say. Where that cannot be told, the user may.
bool MayWrite(const User& user, const struct stat& target, const std::optional<std::vector<AccessEntry>>& list) {
    if (user.uid == target.st_uid || !list) {
        return true;
    }
    if (!list->empty()) {
        return ListLetsWrite(*list, user, target);
    }
    if ((target.st_mode & S_IWOTH) != 0) {
        return true;
    }
    return (target.st_mode & S_IWGRP) != 0 && user.MayBeIn(target.st_gid);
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
    std::optional<std::vector<posix::AccessEntry>> access_list;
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
                access_list = posix::AccessList(folder, pin->entry);
            }
            const posix::User user = posix::LookUpUser(info.st_uid);
            entry.owner_name = user.name;
            entry.owner_may_write_target = posix::MayWrite(user, *target, access_list);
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
    // keeps no modes of its own (FAT) gives every file the mount's: it may
    // refuse the change, and the file is private only where the mount's
    // mode lets nobody else in.
    static_cast<void>(posix::Fchmod(fd, posix::PrivateMode));
    struct stat info {};
    if (posix::Fstat(fd, &info) != 0 || !posix::Describe({}, info).IsPrivateFile() ||
        posix::OwnerOf(info) != EntryOwner::Runner || (info.st_mode & posix::PrivateMode) != posix::PrivateMode) {
        posix::RemoveMade(*pin, name, fd);
        return HostResult::Refused(DosError::AccessDenied);
    }
    posix::OpenFiles().Add(fd, posix::OpenFile{false, pin->folder, name, false});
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
    if (!posix::Describe({}, info).IsPrivateFile()) {
        posix::CloseQuietly(fd);
        return HostResult::Refused(DosError::AccessDenied);
    }
    posix::OpenFiles().Add(fd, posix::OpenFile{false, pin->folder, name, false});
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
