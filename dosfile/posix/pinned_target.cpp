// SPDX-License-Identifier: MIT
// The run's target, pinned at its first resolution: the folder that holds
// it stays open and the file's identity is kept, so that someone who owns a
// folder on the path cannot steer a later step onto another file by
// swapping an entry or a folder for a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

namespace {

struct Pin {
    // The name as the run gives it to the services.
    std::string name;
    // Its directory part as typed, with the final separator: names with the
    // same part are looked up in the pinned folder.
    std::string directory_part;
    Folder folder;
    // The entry that the first lookup chose, as the folder spells it.
    std::string entry;
    FileIdentity identity;
};

std::optional<Pin>& ThePin() {
    static std::optional<Pin> pin;
    return pin;
}

std::string DirectoryPart(std::string_view name) {
    const std::size_t last_separator = name.find_last_of("/\\");
    return last_separator == std::string_view::npos ? std::string() : std::string(name.substr(0, last_separator + 1));
}

// The pinned entry, while it still names the pinned file; another file
// under that entry, or none, is no longer the target.
HostResult LocatePinned(const Pin& pin, Site& site) {
    const HostResult opened = OpenEntry(pin.folder, pin.entry, site);
    if (opened.IsOk() && FileIdentity::Of(site.info) != pin.identity) {
        site.file = PathFd();
        return HostResult::Refused(DosError::FileNotFound);
    }
    return opened;
}

}  // namespace

HostResult Locate(std::string_view name, Site& site) {
    const std::optional<Pin>& pin = ThePin();
    if (pin && name == pin->name) {
        return LocatePinned(*pin, site);
    }
    Folder folder;
    std::string last;
    if (pin && DirectoryPart(name) == pin->directory_part && name.size() > pin->directory_part.size()) {
        folder = pin->folder;
        last = std::string(name.substr(pin->directory_part.size()));
    } else if (const HostResult opened = OpenFolder(name, folder, last); !opened.IsOk()) {
        return opened;
    }
    std::string entry;
    struct stat info {};
    const HostResult found = FindEntry(folder->Get(), last, Missing::File, entry, info);
    if (found == HostResult::Refused(DosError::FileNotFound)) {
        site.folder = std::move(folder);
        site.entry = std::move(last);
        site.missing = true;
        return HostResult::Ok();
    }
    return found.IsOk() ? OpenEntry(folder, entry, site) : found;
}

HostResult LocateTarget(std::string_view name, Site& site) {
    const HostResult result = Locate(name, site);
    if (!result.IsOk()) {
        return result;
    }
    return site.missing ? HostResult::Refused(DosError::FileNotFound) : RefuseSpecial(site.info);
}

std::optional<HostResult> PinnedExists(std::string_view name) {
    const std::optional<Pin>& pin = ThePin();
    if (!pin || name != pin->name) {
        return std::nullopt;
    }
    // A find-first that finds nothing says so in its own words.
    const HostResult names = StillNames(pin->folder->Get(), pin->entry, pin->identity, Direction::Read);
    return names == HostResult::Refused(DosError::FileNotFound) ? HostResult::Refused(DosError::NoMoreFiles) : names;
}

std::optional<PinnedPlace> Pinned() {
    const std::optional<Pin>& pin = ThePin();
    if (!pin) {
        return std::nullopt;
    }
    return PinnedPlace{pin->folder, pin->entry};
}

HostResult StillNames(int folder, const std::string& entry, FileIdentity identity, Direction direction) {
    struct stat info {};
    if (Fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError(direction);
    }
    return FileIdentity::Of(info) == identity ? HostResult::Ok() : HostResult::Refused(DosError::FileNotFound);
}

}  // namespace dosfile::posix

namespace dosfile::host {

HostResult PinTarget(std::string_view name) {
    using namespace dosfile::posix;
    UnpinTarget();
    Site site;
    const HostResult result = LocateTarget(name, site);
    if (result.IsOk()) {
        ThePin() = Pin{std::string(name), DirectoryPart(name), site.folder, site.entry, FileIdentity::Of(site.info)};
    }
    return result;
}

void UnpinTarget() {
    posix::ThePin().reset();
}

}  // namespace dosfile::host
