// SPDX-License-Identifier: MIT
// Names resolved as DOS resolves them, into a folder held open and an entry
// in it: '/' and '\' both separate, a missing directory is path not found,
// and a name in another letter case finds the one entry it matches.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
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

HostResult FindEntry(int folder, std::string_view component, Missing missing, std::string& entry) {
    const std::string typed(component);
    struct stat info {};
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
    entry = std::move(match);
    return HostResult::Ok();
}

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
    if (last_separator == std::string_view::npos) {
        last = std::string(name);
        return OpenFolderAt(AT_FDCWD, ".", Missing::Path, folder);
    }
    // The usual case first: every directory exists as typed, which one open
    // of the directory part tells. Only a failure needs the walk that tells
    // a missing directory from a missing file and matches case.
    if (last_separator + 1 < name.size()) {
        std::string typed_directory(name.substr(0, last_separator + 1));
        std::replace(typed_directory.begin(), typed_directory.end(), '\\', '/');
        if (OpenFolderAt(AT_FDCWD, typed_directory.c_str(), Missing::Path, folder).IsOk()) {
            last = std::string(name.substr(last_separator + 1));
            return HostResult::Ok();
        }
    }
    HostResult result = OpenFolderAt(AT_FDCWD, IsSeparator(name.front()) ? "/" : ".", Missing::Path, folder);
    for (std::size_t start = 0; result.IsOk();) {
        const NameComponent component = ComponentAt(name, start);
        if (component.last) {
            last = std::string(component.text);
            // A name that ends in a separator names no file.
            return last.empty() ? HostResult::Refused(DosError::PathNotFound) : HostResult::Ok();
        }
        std::string entry;
        result = FindEntry(folder->Get(), component.text, Missing::Path, entry);
        if (result.IsOk()) {
            Folder inner;
            result = OpenFolderAt(folder->Get(), entry.c_str(), Missing::Path, inner);
            folder = std::move(inner);
        }
        start = component.end;
    }
    return result;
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
