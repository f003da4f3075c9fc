// SPDX-License-Identifier: MIT
// The small types that the file services and the host seam beneath them
// share: an open file's number, the kind of lock a run holds, the time of
// day, a file's lasting identity and what a look at an entry beside the
// run's target tells. They live apart so that the seam depends on no
// service.
#ifndef TALVEK_DOSFILE_FILE_TYPES_H
#define TALVEK_DOSFILE_FILE_TYPES_H

#include <cstdint>
#include <string>

namespace dosfile {

// The number by which the system knows an open file.
using FileHandle = int;

enum class LockKind : std::uint8_t { Shared, Exclusive };

struct TimeOfDay {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

// Which file an open file is, in numbers that a remount keeps (the device
// number does not: the same disk may come back as another one): the
// volume's own serial number where the system has one, the file's index on
// it, and its birth time where the file system keeps one.
struct LastingIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool has_birth = false;
    std::int64_t birth_seconds = 0;
    std::int32_t birth_nanoseconds = 0;

    // The same file: on the same volume, born at the same moment where both
    // tell it (no copy, and no file that took a deleted one's index, is
    // born then, and FAT gives a file another index at every mount), else
    // of the same index.
    [[nodiscard]] bool SameFile(const LastingIdentity& other) const {
        if (volume != other.volume) {
            return false;
        }
        if (has_birth && other.has_birth) {
            return birth_seconds == other.birth_seconds && birth_nanoseconds == other.birth_nanoseconds;
        }
        return index == other.index;
    }

    friend bool operator==(const LastingIdentity&, const LastingIdentity&) = default;
};

// Who owns an entry, as a run sees it: the user who runs the program, an
// administrator (root), or anyone else.
enum class EntryOwner : std::uint8_t { Runner, Administrator, Other };

// An entry beside the run's target whose name begins with the target's own,
// as a look at it tells, without opening or following it.
struct SideEntry {
    // The name after the target's own.
    std::string tail;
    // A regular file, and not a link, a folder, a device or a FIFO.
    bool regular = false;
    std::uint32_t links = 0;
    EntryOwner owner = EntryOwner::Other;
    // Nobody but its owner may read or write it.
    bool private_to_owner = false;
    // For an entry of anyone else: whether that user may write the target
    // (a shared file), and how to name that user on the screen.
    bool owner_may_write_target = false;
    std::string owner_name;

    // What a file of the program's own beside the target must be to be
    // taken for one: a regular file of one name, of the runner's or an
    // administrator's, that nobody else may read or write. A link made to
    // it, or a mode opened to others, and it is no longer one.
    [[nodiscard]] bool IsPrivateFile() const {
        return regular && links == 1 && owner != EntryOwner::Other && private_to_owner;
    }
};

}  // namespace dosfile

#endif
