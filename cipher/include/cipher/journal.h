// SPDX-License-Identifier: MIT
// The transform's journal: what a later run needs to tell, block by block,
// whether an interrupted transform had rewritten a part of the file. It
// holds the file's identity, size and time, the chunk rule, a salt, and
// for every 4 KiB block of the original content a 64-bit fingerprint keyed
// with the password and the salt. It holds no password material: without
// the password a fingerprint says nothing about the content.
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

namespace cipher {

inline constexpr std::size_t JournalBlockSize = 4096;
// The journal of a file is the file's name with this added, beside it.
inline constexpr std::string_view JournalSuffix = ".talvek-journal";

// The journal's name in TargetPath form: the target's name as typed with
// the suffix, so that it lands in the target's folder.
[[nodiscard]] std::string JournalName(const std::string& target_path);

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
    // The file's identity: the same two numbers are the same file.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // The modification time that the finished transform puts back.
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    JournalSalt salt{};
    std::uint64_t password_check = 0;
    std::vector<std::uint64_t> fingerprints;
};

// The journal's bytes, ending in a check sum of all that comes before, so
// that a journal cut short is told from a whole one.
[[nodiscard]] std::vector<std::uint8_t> EncodeJournal(const JournalRecord& record);

enum class JournalForm : std::uint8_t {
    Whole,       // a journal of this program, as it was written
    Incomplete,  // one whose writing was cut short: the file was never written
    Foreign,     // no journal of this program
};
[[nodiscard]] JournalForm DecodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record);
// The most bytes that the journal of a file of this size takes.
[[nodiscard]] std::size_t JournalBytes(std::uint64_t file_size);

}  // namespace cipher

#endif
