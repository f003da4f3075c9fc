// SPDX-License-Identifier: MIT
// Names resolved as DOS resolves them, into a folder held open and an entry
// in it: '/' and '\' both separate, a missing directory is path not found,
// and a name in another letter case finds the one entry it matches.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

PathFd::~PathFd() {
    if (fd_ >= 0) {
        static_cast<void>(ClosePath(fd_));
    }
}

PathFd& PathFd::operator=(PathFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            static_cast<void>(ClosePath(fd_));
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HostResult LastError(Direction direction, Missing missing) {
    return FromErrno(errno, direction, missing);
}

namespace {

// Opens a folder as a path only; a link to one is followed.
HostResult OpenFolderAt(int base, const char* name, Missing missing, Folder& folder) {
    const int fd = OpenPath(base, name, O_DIRECTORY);
    if (fd < 0) {
        return LastError(Direction::Read, missing);
    }
    folder = std::make_shared<const PathFd>(fd);
    return HostResult::Ok();
}

}  // namespace

HostResult ScanFolder(int folder, const std::function<bool(const char*)>& visit) {
    DIR* stream = Opendir(folder);
    if (stream == nullptr) {
        return LastError(Direction::Read, Missing::Path);
    }
    HostResult result = HostResult::Ok();
    for (;;) {
        errno = 0;
        const struct dirent* entry = Readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                result = LastError(Direction::Read);
            }
            break;
        }
        const std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") {
            continue;
        }
        if (visit(entry->d_name)) {
            break;
        }
    }
    // Nothing was changed through the stream, so a failed close loses nothing.
    static_cast<void>(Closedir(stream));
    return result;
}

HostResult FindEntry(int folder, std::string_view component, Missing missing, std::string& entry, struct stat& info) {
    const std::string typed(component);
    if (Fstatat(folder, typed.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        entry = typed;
        return HostResult::Ok();
    }
    if (errno != ENOENT) {
        return LastError(Direction::Read, missing);
    }
    std::string match;
    int matches = 0;
    const HostResult scanned = ScanFolder(folder, [&](const char* entry_name) {
        if (EqualIgnoringCase(entry_name, component)) {
            match = entry_name;
            ++matches;
        }
        return matches > 1;
    });
    if (!scanned.IsOk()) {
        return scanned;
    }
    if (matches != 1) {
        return HostResult::Refused(missing == Missing::File ? DosError::FileNotFound : DosError::PathNotFound);
    }
    if (Fstatat(folder, match.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError(Direction::Read, missing);
    }
    entry = std::move(match);
    return HostResult::Ok();
}

namespace {

// As many links as the system itself follows in one name.
constexpr int MostLinks = 40;

// A link among the directories is followed only when it belongs to the
// user who runs the program or to root: a link that someone else put in
// a folder of theirs would otherwise lead this user, root among them,
// wherever that someone likes, as the system itself refuses to follow
// such links in shared folders.
bool MayFollow(const struct stat& link) {
    return link.st_uid == 0 || link.st_uid == ::geteuid();
}

HostResult Walk(Folder& folder, std::string_view path, bool typed, int& links_left);

// Steps from a folder into one of its directories, following a link that
// may be followed. A typed component finds its entry in another letter
// case too; a link's own text is taken as it stands.
HostResult Enter(Folder& folder, std::string_view component, bool typed, int& links_left) {
    std::string entry(component);
    struct stat info {};
    if (typed) {
        if (const HostResult found = FindEntry(folder->Get(), component, Missing::Path, entry, info); !found.IsOk()) {
            return found;
        }
    } else if (Fstatat(folder->Get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError(Direction::Read, Missing::Path);
    }
    if (S_ISLNK(info.st_mode)) {
        if (!MayFollow(info) || --links_left < 0) {
            return HostResult::Refused(DosError::PathNotFound);
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t length = Readlinkat(folder->Get(), entry.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return length < 0 ? LastError(Direction::Read, Missing::Path) : HostResult::Refused(DosError::PathNotFound);
        }
        return Walk(folder, std::string_view(target.data(), static_cast<std::size_t>(length)), false, links_left);
    }
    // Never through a link: one that took the directory's place since the
    // look above is no directory here.
    Folder inner;
    const int fd = OpenPath(folder->Get(), entry.c_str(), O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        return LastError(Direction::Read, Missing::Path);
    }
    folder = std::make_shared<const PathFd>(fd);
    return HostResult::Ok();
}

// Walks every component of a path of directories from a folder (from the
// root for an absolute one). Typed names separate at '/' and '\'; a
// link's text at '/' only, as the system reads it.
HostResult Walk(Folder& folder, std::string_view path, bool typed, int& links_left) {
    const auto separates = [typed](char c) { return c == '/' || (typed && c == '\\'); };
    if (!path.empty() && separates(path.front())) {
        if (const HostResult opened = OpenFolderAt(AT_FDCWD, "/", Missing::Path, folder); !opened.IsOk()) {
            return opened;
        }
    }
    std::size_t start = 0;
    while (start < path.size()) {
        while (start < path.size() && separates(path[start])) {
            ++start;
        }
        std::size_t end = start;
        while (end < path.size() && !separates(path[end])) {
            ++end;
        }
        if (end > start) {
            if (const HostResult entered = Enter(folder, path.substr(start, end - start), typed, links_left);
                !entered.IsOk()) {
                return entered;
            }
        }
        start = end;
    }
    return HostResult::Ok();
}

}  // namespace

HostResult OpenFolder(std::string_view name, Folder& folder, std::string& last) {
    if (name.empty()) {
        return HostResult::Refused(DosError::FileNotFound);
    }
    // A drive letter means nothing here; DOS answers an unknown drive so.
    if (NamesDrive(name)) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    // The walk below would reach a name longer than the system takes; such
    // a name is as unreachable as the system says it is.
    if (name.size() >= PATH_MAX) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    const std::size_t last_separator = name.find_last_of("/\\");
    last = std::string(last_separator == std::string_view::npos ? name : name.substr(last_separator + 1));
    // A name that ends in a separator names no file.
    if (last.empty()) {
        return HostResult::Refused(DosError::PathNotFound);
    }
    if (const HostResult opened = OpenFolderAt(AT_FDCWD, ".", Missing::Path, folder); !opened.IsOk()) {
        return opened;
    }
    // One directory at a time, so that a missing one answers path not
    // found (where the system would say ENOENT as for a missing file), one
    // in another letter case is found, and every link is looked at.
    int links_left = MostLinks;
    return last_separator == std::string_view::npos
               ? HostResult::Ok()
               : Walk(folder, name.substr(0, last_separator + 1), true, links_left);
}

HostResult OpenEntry(const Folder& folder, const std::string& entry, Site& site) {
    const int fd = OpenPath(folder->Get(), entry.c_str(), O_NOFOLLOW);
    if (fd < 0) {
        return LastError(Direction::Read);
    }
    site.file = PathFd(fd);
    if (Fstat(fd, &site.info) != 0) {
        return LastError(Direction::Read);
    }
    site.folder = folder;
    site.entry = entry;
    site.missing = false;
    return HostResult::Ok();
}

HostResult RefuseSpecial(const struct stat& info) {
    return (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) ? HostResult::Ok()
                                                            : HostResult::Refused(DosError::AccessDenied);
}

}  // namespace dosfile::posix
