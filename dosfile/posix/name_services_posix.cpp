// SPDX-License-Identifier: MIT
// The services that take a file by its name, on a POSIX system: the
// attribute word, the existence test and the delete, each acting on the
// entry that the lookup found and on a descriptor of its file.
#include <fcntl.h>
#include <sys/stat.h>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::host {

using posix::AttributeSite;
using posix::Direction;
using posix::LastError;
using posix::Site;

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes) {
    Site site;
    const HostResult result = posix::LocateTarget(name, site);
    return result.IsOk() ? posix::ReadAttributeWord(AttributeSite::Of(site), site.info, attributes) : result;
}

HostResult SetAttributes(std::string_view name, std::uint16_t attributes) {
    Site site;
    const HostResult result = posix::LocateTarget(name, site);
    return result.IsOk() ? NoteChange(posix::ApplyAttributes(AttributeSite::Of(site), site.info, attributes,
                                                             posix::StoreImplied::Yes))
                         : result;
}

HostResult KeptAttributes(std::string_view name, std::uint16_t& bits) {
    Site site;
    const HostResult result = posix::LocateTarget(name, site);
    return result.IsOk() ? posix::KeptAttributeBits(AttributeSite::Of(site), bits) : result;
}

HostResult Delete(std::string_view name) {
    Site site;
    HostResult result = posix::LocateTarget(name, site);
    if (!result.IsOk()) {
        return result;
    }
    // DOS deletes no directory and no read-only file.
    if (S_ISDIR(site.info.st_mode)) {
        return HostResult::Refused(DosError::AccessDenied);
    }
    result = posix::RefuseReadOnly(AttributeSite::Of(site), site.info);
    // The entry is removed only while it still names the file looked at.
    if (result.IsOk()) {
        result = posix::StillNames(site.FolderFd(), site.entry, posix::FileIdentity::Of(site.info), Direction::Write);
    }
    if (!result.IsOk()) {
        return result;
    }
    if (posix::Unlinkat(site.FolderFd(), site.entry.c_str()) != 0) {
        return LastError(Direction::Write);
    }
    NoteFileChanged();
    // The file looked at has one name fewer if the entry removed was its
    // own; an entry exchanged for another file's just before the removal
    // leaves it as it was, and the other file lost its name instead. It is
    // deleted only once it has none.
    struct stat after {};
    if (posix::Fstat(site.file.Get(), &after) != 0) {
        return LastError(Direction::Read);
    }
    if (after.st_nlink >= site.info.st_nlink) {
        return HostResult::Refused(DosError::EntryReplaced);
    }
    return after.st_nlink == 0 ? HostResult::Ok() : HostResult::Refused(DosError::NameRemains);
}

namespace {

// Whether a find-first with this mask admits the entry. A mask that names
// hidden, system and directories admits every entry, so the stored bits
// need not be read.
HostResult Admitted(std::uint16_t mask, const Site& site, bool& admitted) {
    if (MaskAdmits(mask, HiddenBit | SystemBit | SubdirectoryBit)) {
        admitted = true;
        return HostResult::Ok();
    }
    std::uint16_t word = 0;
    const HostResult read = posix::ReadAttributeWord(AttributeSite::Of(site), site.info, word);
    admitted = read.IsOk() && MaskAdmits(mask, word);
    return read;
}

HostResult FindByName(std::string_view name, std::uint16_t mask, bool& found) {
    Site site;
    HostResult result = posix::Locate(name, site);
    if (result.IsOk() && site.missing) {
        return HostResult::Refused(DosError::NoMoreFiles);
    }
    if (result.IsOk()) {
        result = posix::RefuseSpecial(site.info);
    }
    return result.IsOk() ? Admitted(mask, site, found) : result;
}

HostResult FindByPattern(std::string_view name, std::uint16_t mask, bool& found) {
    posix::Folder folder;
    std::string pattern;
    HostResult result = posix::OpenFolder(name, folder, pattern);
    if (!result.IsOk()) {
        return result;
    }
    HostResult entry_result = HostResult::Ok();
    result = posix::ScanFolder(folder->Get(), [&](const char* entry_name) {
        if (!WildcardMatch(pattern, entry_name)) {
            return false;
        }
        Site site;
        // Entries that vanish meanwhile, links and devices are not DOS files.
        if (!posix::OpenEntry(folder, entry_name, site).IsOk() || !posix::RefuseSpecial(site.info).IsOk()) {
            return false;
        }
        entry_result = Admitted(mask, site, found);
        return found || !entry_result.IsOk();
    });
    return result.IsOk() ? entry_result : result;
}

}  // namespace

HostResult FindFirst(std::string_view name, std::uint16_t mask) {
    // The existence test before every chunk is on the transform's hot path:
    // for the pinned target it is one look at the pinned entry.
    if (MaskAdmits(mask, HiddenBit | SystemBit | SubdirectoryBit)) {
        if (const std::optional<HostResult> pinned = posix::PinnedExists(name)) {
            return *pinned;
        }
    }
    bool found = false;
    const std::size_t last_separator = name.find_last_of("/\\");
    const std::string_view last = last_separator == std::string_view::npos ? name : name.substr(last_separator + 1);
    const HostResult result = HasWildcards(last) ? FindByPattern(name, mask, found) : FindByName(name, mask, found);
    if (!result.IsOk()) {
        return result;
    }
    return found ? HostResult::Ok() : HostResult::Refused(DosError::NoMoreFiles);
}

}  // namespace dosfile::host
