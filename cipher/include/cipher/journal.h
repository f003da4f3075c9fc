// SPDX-License-Identifier: MIT
// The transform's journal: what a later run needs to tell, block by block,
// whether an interrupted transform had rewritten a part of the file. It
// holds the file's identity, size and time, its own identity, the chunk
// rule, a salt, a check value of the password, and for every 4 KiB block of
// the original content a 64-bit fingerprint keyed with the password and
// the salt. Without the password a fingerprint says nothing about the
// content; with a guessed one, the check value tells whether the guess was
// right, which is why only the runner may read a journal.
#ifndef TALVEK_CIPHER_JOURNAL_H
#define TALVEK_CIPHER_JOURNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfile/file_types.h"

namespace cipher {

inline constexpr std::size_t JournalBlockSize = 4096;
// A journal lies beside its file, named after it: the file's own name,
// this, sixteen hexadecimal digits that nobody can foresee (so that nobody
// can take the name first), and ".new" while it is written.
inline constexpr std::string_view JournalTailStart = ".talvek-journal-";
inline constexpr std::size_t JournalNameDigits = 16;
using JournalNameBytes = std::array<std::uint8_t, JournalNameDigits / 2>;

enum class JournalState : std::uint8_t {
    // Being written: the file was not written yet.
    Writing,
    // Whole on the disk: the file may have been written.
    Written,
};
// The tail of a journal's name (what follows the file's own name).
[[nodiscard]] std::string JournalTail(const JournalNameBytes& digits, JournalState state);
// The state that a tail tells; none for a name that is no journal's.
[[nodiscard]] std::optional<JournalState> JournalStateOf(std::string_view tail);

// What a journal's first bytes mark: a run still to finish, one that is
// complete, or one that is complete and has said so. The run writes each
// mark there, in place, where every name of the journal's file (a link
// made meanwhile too) shows it: once done, the journal can finish nothing.
enum class JournalMark : std::uint8_t { Open, Done, Reported };
[[nodiscard]] std::span<const std::uint8_t> MarkBytes(JournalMark mark);

using JournalSalt = std::array<std::uint8_t, 16>;

// The key of one journal's fingerprints: one word per eight bytes of a
// block, and two that bind a fingerprint to its block's place and length.
struct JournalKey {
    static constexpr std::size_t BlockWords = JournalBlockSize / 8;
    std::array<std::uint64_t, BlockWords + 2> words{};
};

// Drawn from the password's own generator, seeded with the password and
// the salt, so that each journal has a key of its own.
[[nodiscard]] JournalKey DeriveJournalKey(std::string_view password, const JournalSalt& salt);

// The fingerprint of one block (at most JournalBlockSize bytes) at its
// index. Two different contents collide for a random key with a chance of
// about 2^-64: the sum of products of keyed word pairs is almost universal.
[[nodiscard]] std::uint64_t BlockFingerprint(const JournalKey& key, std::span<const std::uint8_t> block,
                                             std::uint64_t index);
// What the journal holds to tell this password from another.
[[nodiscard]] std::uint64_t PasswordCheck(const JournalKey& key);

// Where the file's blocks start. A block never crosses a 4 KiB page of the
// file, which a power loss keeps or loses whole, nor the end of a chunk,
// which a run cut short has written or not: so each block holds either
// its old or its new content after any interruption but a torn write.
[[nodiscard]] std::vector<std::int64_t> BlockStarts(std::int64_t file_size);

struct JournalRecord {
    std::uint64_t file_size = 0;
    // The file's identity, in the numbers that a remount keeps.
    dosfile::LastingIdentity file;
    // The modification time that the finished transform puts back.
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    // The journal's own identity, as the run that made it found it: a copy
    // of it is another file, and can finish no run.
    dosfile::LastingIdentity journal;
    JournalSalt salt{};
    std::uint64_t password_check = 0;
    std::vector<std::uint64_t> fingerprints;
};

// The journal's bytes, open, ending in a check sum of all that comes after
// the mark, so that a damaged journal is told from a whole one.
[[nodiscard]] std::vector<std::uint8_t> EncodeJournal(const JournalRecord& record);
// Reads a journal's bytes and its mark; none for any that are not a whole
// journal of this program as it was written.
[[nodiscard]] std::optional<JournalMark> DecodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record);
// The most bytes that the journal of a file of this size takes.
[[nodiscard]] std::size_t JournalBytes(std::uint64_t file_size);

}  // namespace cipher

#endif
