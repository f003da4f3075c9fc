// SPDX-License-Identifier: MIT
// What the files of the POSIX host share: descriptors that close
// themselves, the place a name leads to (a folder held open and the entry
// in it), the pinned target, the attribute word kept in the permission
// bits and the record, and the table of open files.
#ifndef TALVEK_DOSFILE_POSIX_POSIX_HOST_H
#define TALVEK_DOSFILE_POSIX_POSIX_HOST_H

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "posix/dos_attribute_record.h"
#include "posix/errno_table.h"
#include "private/host.h"
#include "private/host_rules.h"

namespace dosfile::posix {

[[nodiscard]] HostResult LastError(Direction direction, Missing missing = Missing::File);

// A path-only descriptor (a folder or an entry), closed when it goes.
class PathFd {
public:
    PathFd() = default;
    explicit PathFd(int fd) : fd_(fd) {}
    ~PathFd();
    PathFd(PathFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PathFd& operator=(PathFd&& other) noexcept;
    PathFd(const PathFd&) = delete;
    PathFd& operator=(const PathFd&) = delete;

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A folder held open: the pin and every file opened in it share it.
using Folder = std::shared_ptr<const PathFd>;

// Which file an entry names: the same device and inode are the same file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    [[nodiscard]] static FileIdentity Of(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino}; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Where a name leads: the folder that holds it and the entry there, as the
// folder spells it (a name in another letter case is matched once). For an
// existing entry, its own status (a link is not followed) and a path-only
// descriptor of it, through which its attributes are read and changed.
struct Site {
    Folder folder;
    std::string entry;
    bool missing = false;
    struct stat info {};
    PathFd file;

    [[nodiscard]] int FolderFd() const { return folder->Get(); }
};

// ---------------------------------------------------------------------------
// Lookup (lookup_posix.cpp)

// Opens the folder that holds a name's last component, walking the typed
// directories one at a time only when the quick open fails, so that a
// missing directory answers path not found and a directory in another
// letter case is found. Links among the directories are followed here,
// once. Gives the last component as typed.
[[nodiscard]] HostResult OpenFolder(std::string_view name, Folder& folder, std::string& last);
// Finds one entry of a folder: the component exactly, else the one entry
// that matches it ignoring the case of a..z (several count as none), with
// the entry's own status (a link is not followed).
[[nodiscard]] HostResult FindEntry(int folder, std::string_view component, Missing missing, std::string& entry,
                                   struct stat& info);
// Visits every entry of a folder but "." and ".."; the visitor returns true
// to stop early.
[[nodiscard]] HostResult ScanFolder(int folder, const std::function<bool(const char*)>& visit);
// Opens an entry as a path only, never following a link, and reads its status.
[[nodiscard]] HostResult OpenEntry(const Folder& folder, const std::string& entry, Site& site);
// Only regular files and directories are DOS files: a link as the last
// component, a device, a FIFO or a socket is refused.
[[nodiscard]] HostResult RefuseSpecial(const struct stat& info);

// ---------------------------------------------------------------------------
// The pinned target (pinned_target.cpp)

// Where a name leads now: for the pinned name, the pinned entry while it
// still names the pinned file (else file not found); for a name beside it,
// an entry of the pinned folder; for any other name, a fresh lookup.
// A missing entry is no failure here: 'missing' tells it.
[[nodiscard]] HostResult Locate(std::string_view name, Site& site);
// As Locate, for a name that must exist as a regular file or a directory.
[[nodiscard]] HostResult LocateTarget(std::string_view name, Site& site);
// The pinned entry's answer to an existence test, without opening it:
// nothing when the name is not the pinned one.
[[nodiscard]] std::optional<HostResult> PinnedExists(std::string_view name);
// The pinned target's folder and its entry as the folder spells it, while
// there is a pin.
struct PinnedPlace {
    Folder folder;
    std::string entry;
};
[[nodiscard]] std::optional<PinnedPlace> Pinned();
// Whether the entry of a folder still names this file: file not found when
// it names another or none; a failing look is a read or a write fault as
// the caller's step is.
[[nodiscard]] HostResult StillNames(int folder, const std::string& entry, FileIdentity identity, Direction direction);

// ---------------------------------------------------------------------------
// The attribute word (attribute_word.cpp)

// Where a file's attribute word is read and changed: a descriptor of the
// file, which the FAT ioctls need and under which no name can be swapped.
// Either one the caller holds open, or one opened for reading from a
// lookup's entry while the word is needed, checked to be the file that
// the lookup found.
struct AttributeSite {
    const Site* site = nullptr;
    int fd = -1;

    [[nodiscard]] static AttributeSite Of(const Site& site) { return AttributeSite{&site, -1}; }
    [[nodiscard]] static AttributeSite OfOpen(int fd) { return AttributeSite{nullptr, fd}; }
};

// The DOS attribute word of a file or folder.
[[nodiscard]] HostResult ReadAttributeWord(AttributeSite site, const struct stat& info, std::uint16_t& word);
// Refuses a file marked read-only, as DOS refuses to write or delete one
// (the permission bits would not stop root).
[[nodiscard]] HostResult RefuseReadOnly(AttributeSite site, const struct stat& info);
// Which of read-only, hidden, system and archive the file's store can keep:
// on a file system that keeps neither attributes of its own nor user
// extended attributes, read-only alone (in the permission bits).
[[nodiscard]] HostResult KeptAttributeBits(AttributeSite site, std::uint16_t& bits);

// Whether a change stores the record on a file that has none when the
// word asked for is the one that absence already implies: the attribute
// service does, so that Samba, which reads absence as "no bits", sees the
// word too; a file just created does not.
enum class StoreImplied : std::uint8_t { No, Yes };

// Refuses, before anything changes, a word that this file's store cannot
// take (a record that cannot be read or is of a form we do not know, or
// bits on a file system that keeps none).
[[nodiscard]] HostResult CheckAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                                         StoreImplied store_implied);
// Gives an existing file or folder the attribute word.
[[nodiscard]] HostResult ApplyAttributes(AttributeSite site, const struct stat& info, std::uint16_t attributes,
                                         StoreImplied store_implied);
// The archive bit that DOS gives a file whose content was written.
void MarkArchived(int fd);

// ---------------------------------------------------------------------------
// Attributes that the file system keeps itself (own_attributes.cpp)

// FAT's attribute byte (through FAT_IOCTL_GET_ATTRIBUTES) or NTFS's file
// attribute word (system.ntfs_attrib_be, or its little-endian form
// system.ntfs_attrib, as ntfs-3g and ntfs3 give it): whichever the file
// system answers for through the file's descriptor.
struct OwnAttributes {
    enum class Kind : std::uint8_t { None, Fat, NtfsBigEndian, NtfsLittleEndian };
    Kind kind = Kind::None;
    std::uint32_t word = 0;
};

// Asks the file system for attributes of its own; kind None when it keeps
// none, so that the other stores apply.
[[nodiscard]] HostResult ReadOwnAttributes(int fd, OwnAttributes& own);
// Gives the word these read-only, hidden, system and archive bits, its
// other bits kept, and reads it back: bits that the file system did not
// take are a refused change, never a success.
[[nodiscard]] HostResult WriteOwnAttributes(int fd, const OwnAttributes& own, std::uint16_t bits);

// ---------------------------------------------------------------------------
// Open files (handles_posix.cpp)

struct OpenFile {
    // Set by a create or a write: the file gets its archive bit on close.
    bool written = false;
    // Where it was opened, so that it can be deleted through its folder.
    Folder folder;
    std::string entry;
    // A DOS file, which writing marks archived; a file of the program's own
    // beside the target is none.
    bool archives = true;
};

[[nodiscard]] HandleTable<OpenFile>& OpenFiles();
[[nodiscard]] OpenFile* FindOpen(FileHandle handle);
// The status of a file this layer has open.
[[nodiscard]] HostResult StatOpen(FileHandle handle, struct stat& info);

}  // namespace dosfile::posix

#endif
