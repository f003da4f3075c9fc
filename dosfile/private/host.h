// SPDX-License-Identifier: MIT
// The seam between the DOS-shaped services and the host system. One
// implementation per system (posix/, win32/) answers in DOS terms:
// ok, refused with a DOS error code, or a drive (critical) error. Private
// to dosfile: the layers above reach the system only through its services.
#ifndef TALVEK_DOSFILE_PRIVATE_HOST_H
#define TALVEK_DOSFILE_PRIVATE_HOST_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

class [[nodiscard]] HostResult {
public:
    enum class Kind : std::uint8_t { Ok, Refused, DriveError };

    static constexpr HostResult Ok() { return HostResult(Kind::Ok, 0); }
    // The system refused the call with this DOS error code.
    static constexpr HostResult Refused(DosError code) {
        return HostResult(Kind::Refused, static_cast<std::uint8_t>(code));
    }
    // A drive error with this critical-error code.
    static constexpr HostResult DriveError(CriticalError code) {
        return HostResult(Kind::DriveError, static_cast<std::uint8_t>(code));
    }

    [[nodiscard]] constexpr bool IsOk() const { return kind_ == Kind::Ok; }
    [[nodiscard]] constexpr Kind kind() const { return kind_; }
    // The critical code of a drive error.
    [[nodiscard]] constexpr CriticalError Critical() const { return static_cast<CriticalError>(code_); }
    // The DOS error code with which the system fails the call: a refusal's
    // own, or the one that follows a drive error.
    [[nodiscard]] constexpr DosError RefusalCode() const {
        return kind_ == Kind::DriveError ? static_cast<DosError>(RefusalAfter(Critical()))
                                         : static_cast<DosError>(code_);
    }

    friend constexpr bool operator==(HostResult, HostResult) = default;

private:
    constexpr HostResult(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::uint8_t code_;
};

enum class SeekFrom : std::uint8_t { Start, Current, End };

// Every name below is the characters of a name up to its NUL byte, as the
// user typed them. The host resolves '/' and '\' as separators and a name in
// another letter case, and refuses devices, FIFOs, sockets and a symbolic
// link as the last component (access denied). Handle calls accept only
// handles that this layer gave out (else invalid handle, 6).
namespace host {

// The run's target. PinTarget resolves the name once, keeps the folder that
// holds it and the identity of the file it names, and from then on every
// call given that same name acts on that file only: it is looked up in the
// kept folder, its last component is never followed as a link, and once
// the entry names another file (or none) the file counts as not found.
// Other names with the same directory part are looked up in that folder
// too. UnpinTarget lets the pin go; calls then resolve each name afresh.
HostResult PinTarget(std::string_view name);
void UnpinTarget();

HostResult GetAttributes(std::string_view name, std::uint16_t& attributes);
HostResult SetAttributes(std::string_view name, std::uint16_t attributes);
// Which of read-only, hidden, system and archive the file system can keep
// for the file: a set of any other bit could not last.
HostResult KeptAttributes(std::string_view name, std::uint16_t& bits);
// Removes the name. It answers success only when the file that the name
// named when it was looked at has no name left: EntryReplaced when the
// entry removed held another file by then, NameRemains when the file has
// another name.
HostResult Delete(std::string_view name);
// Whether a directory entry matches the name (with DOS wildcards * and ? in
// its last component) and the find-first attribute mask.
HostResult FindFirst(std::string_view name, std::uint16_t mask);

// access_mode: 0 read only, 1 write only, 2 read and write.
HostResult Open(std::string_view name, std::uint8_t access_mode, FileHandle& handle);
// Creates a file or truncates an existing one to 0 bytes.
HostResult Create(std::string_view name, std::uint16_t attributes, FileHandle& handle);
// Creates an empty file only if no entry of that name exists (not even a
// dangling link); never opens an existing one.
HostResult CreateNew(std::string_view name, FileHandle& handle);
// A file written through the handle gets its archive bit on close, as DOS
// gives it to every file whose content was written.
HostResult Close(FileHandle handle);
// Deletes the entry through which this handle's file was opened or
// created, only while that entry still names this file; the handle stays
// open and must still be closed.
HostResult DeleteOpened(FileHandle handle);

// Opens an existing file to hold a lock on it until the handle is closed,
// without waiting: shared by a run that only reads the file, exclusive by
// one that writes it. A file that another run holds against this kind is
// refused with a sharing violation (0x20). This process's own opens of the
// file still work while it holds the lock.
HostResult OpenLocked(std::string_view name, LockKind kind, FileHandle& handle);
// How many names (hard links) the open file has.
HostResult CountNames(FileHandle handle, std::uint32_t& names);

HostResult Seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position);
// Short transfers are successes with a smaller count; the caller compares.
HostResult Read(FileHandle handle, std::span<std::uint8_t> buffer, std::size_t& done);
HostResult Write(FileHandle handle, std::span<const std::uint8_t> buffer, std::size_t& done);
HostResult ReadAt(FileHandle handle, std::int64_t offset, std::span<std::uint8_t> buffer, std::size_t& done);
HostResult WriteAt(FileHandle handle, std::int64_t offset, std::span<const std::uint8_t> buffer, std::size_t& done);
// Forces what was written to the device.
HostResult Sync(FileHandle handle);
// Starts writing a range of the file to the device without waiting, so
// that a later Sync has less left to do; a system without the means does
// nothing.
HostResult StartWriteback(FileHandle handle, std::int64_t offset, std::int64_t length);
// Forces the folder in which the handle's file was opened or created to the
// device, so that a new or removed entry there survives a power loss.
HostResult SyncFolderOf(FileHandle handle);
// Which file the handle holds, in the numbers that a remount keeps.
HostResult IdentityOf(FileHandle handle, LastingIdentity& identity);
// The modification time of an open file exactly, as seconds and
// nanoseconds since 1970, and its setting.
HostResult GetExactTime(FileHandle handle, std::int64_t& seconds, std::int32_t& nanoseconds);
HostResult SetExactTime(FileHandle handle, std::int64_t seconds, std::int32_t nanoseconds);
// The size of the blocks in which the system keeps the file: a write that
// covers one of them only in part makes the system read the rest first.
HostResult BlockSize(FileHandle handle, std::int64_t& bytes);

// The packed DOS date and time words of an open file (local time). A set
// of the very words that the last get of the same file produced puts back
// the exact time that get read, to the nanosecond.
HostResult GetFileTime(FileHandle handle, std::uint16_t& date_word, std::uint16_t& time_word);
HostResult SetFileTime(FileHandle handle, std::uint16_t date_word, std::uint16_t time_word);

// Files beside the pinned target, named after it: the target's own name as
// its folder spells it, then a tail. Without a pin there are none (file not
// found).
//
// The entries of the pinned folder whose names are the target's followed
// by a tail that begins with tail_start, as a look at each tells (a link
// is not followed, no content is read).
HostResult ListBeside(std::string_view tail_start, std::vector<SideEntry>& entries);
// Creates the file empty for reading and writing, only where no entry of
// that name exists, so that only the user who runs the program may read or
// write it; a file system that cannot keep it so refuses (access denied)
// and keeps nothing.
HostResult CreatePrivateBeside(std::string_view tail, FileHandle& handle);
// Opens an existing file for reading and writing, only if it is a regular
// file of one name, of the runner's or an administrator's, that nobody but
// its owner may read or write (else access denied); never through a link.
HostResult OpenPrivateBeside(std::string_view tail, FileHandle& handle);
// Gives the entry through which the handle's file was opened or created
// the name of the tail instead, in the same folder, only while that entry
// still names the file and never over an entry that exists.
HostResult RenameBeside(FileHandle handle, std::string_view tail);

// Fills the bytes from the system's source of randomness, which nobody can
// foresee.
HostResult FillRandom(std::span<std::uint8_t> bytes);

[[nodiscard]] TimeOfDay CurrentTimeOfDay();

}  // namespace host

}  // namespace dosfile

#endif
