// SPDX-License-Identifier: MIT
// The journal's blocks, fingerprints and form on the disk.
#include "cipher/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "cipher/keystream.h"
#include "tests/support/varied_bytes.h"

namespace {

using cipher::BlockStarts;

// Blocks start at every page and at every chunk's end, never past the file.
TEST(JournalBlocks, CutAtPagesAndChunkEnds) {
    struct Case {
        std::int64_t size;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {1, {0}},
        {4096, {0}},
        {4097, {0, 4096}},
        {12289, {0, 4096, 8192, 12288}},
        // One chunk below 32,766 bytes: pages alone.
        {32765, {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672}},
        // Chunks of 30,000: a cut at 30,000 inside the page from 28,672.
        {32766, {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 30000}},
        {60000,
         {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 30000, 32768, 36864, 40960, 45056, 49152, 53248, 57344}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(BlockStarts(c.size), c.starts);
    }
    // Chunk ends that fall on a page are one cut, not two: 256 chunks of
    // 30,000 bytes end on a page boundary.
    const std::vector<std::int64_t> long_file = BlockStarts(7680000 + 1);
    EXPECT_EQ(std::count(long_file.begin(), long_file.end(), 7680000), 1);
    EXPECT_EQ(long_file.back(), 7680000);
}

TEST(JournalFingerprints, TellOldFromNewAndPlaceFromPlace) {
    const cipher::JournalSalt salt{1, 2, 3};
    const cipher::JournalKey key = cipher::DeriveJournalKey("Tiger ", salt);
    const std::string text = testing_support::Varied(4096);
    std::vector<std::uint8_t> block(text.begin(), text.end());
    const std::uint64_t old = cipher::BlockFingerprint(key, block, 7);
    EXPECT_EQ(cipher::BlockFingerprint(key, block, 7), old);
    EXPECT_NE(cipher::BlockFingerprint(key, block, 8), old) << "the same bytes elsewhere";
    EXPECT_NE(cipher::BlockFingerprint(key, std::span(block).first(4095), 7), old) << "a shorter block";
    cipher::KeyTable table;
    cipher::SeedKeyTable(table, "Tiger ");
    cipher::ApplyKeystream(table, block);
    EXPECT_NE(cipher::BlockFingerprint(key, block, 7), old) << "the transformed block";
    // Another password or another salt gives another key.
    EXPECT_NE(cipher::PasswordCheck(cipher::DeriveJournalKey("tiger ", salt)), cipher::PasswordCheck(key));
    EXPECT_NE(cipher::PasswordCheck(cipher::DeriveJournalKey("Tiger ", cipher::JournalSalt{1, 2, 4})),
              cipher::PasswordCheck(key));
}

TEST(JournalForm, WholeOrNone) {
    cipher::JournalRecord record;
    record.file_size = 70000;
    record.file = dosfile::LastingIdentity{0x0102030405060708u, 99, true, 1700000000, 5};
    record.seconds = 981173106;
    record.nanoseconds = 123456789;
    record.journal = dosfile::LastingIdentity{0, 100, false, 0, 0};
    record.salt = {9, 8, 7};
    record.password_check = 0xFEEDu;
    record.fingerprints.assign(BlockStarts(70000).size(), 0);
    for (std::size_t at = 0; at < record.fingerprints.size(); ++at) {
        record.fingerprints[at] = at * 0x9E3779B97F4A7C15u;
    }
    const std::vector<std::uint8_t> bytes = cipher::EncodeJournal(record);
    EXPECT_EQ(bytes.size(), cipher::JournalBytes(70000));

    cipher::JournalRecord read;
    ASSERT_EQ(cipher::DecodeJournal(bytes, read), cipher::JournalMark::Open);
    EXPECT_EQ(read.fingerprints, record.fingerprints);
    EXPECT_EQ(std::tie(read.file_size, read.file, read.seconds, read.nanoseconds, read.journal, read.salt,
                       read.password_check),
              std::tie(record.file_size, record.file, record.seconds, record.nanoseconds, record.journal, record.salt,
                       record.password_check));
    // Cut short anywhere, or any one byte changed: no journal, and the
    // record stays as it was.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_FALSE(cipher::DecodeJournal(std::span(bytes).first(length), read)) << length;
    }
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] ^= 0x10;
        ASSERT_FALSE(cipher::DecodeJournal(changed, read)) << at;
    }
    EXPECT_EQ(read.fingerprints, record.fingerprints);
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(cipher::DecodeJournal(longer, read));
    // A mark over the first bytes, in place: the same record, so marked.
    for (const cipher::JournalMark mark : {cipher::JournalMark::Done, cipher::JournalMark::Reported}) {
        std::vector<std::uint8_t> marked = bytes;
        const std::span<const std::uint8_t> mark_bytes = cipher::MarkBytes(mark);
        std::copy(mark_bytes.begin(), mark_bytes.end(), marked.begin());
        cipher::JournalRecord read_marked;
        ASSERT_EQ(cipher::DecodeJournal(marked, read_marked), mark);
        EXPECT_EQ(read_marked.fingerprints, record.fingerprints);
    }
}

// A journal's name tells its state; nothing else of that shape is one.
TEST(JournalNames, TellTheirState) {
    const cipher::JournalNameBytes digits{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    using cipher::JournalState;
    for (const JournalState state : {JournalState::Writing, JournalState::Written}) {
        EXPECT_EQ(cipher::JournalStateOf(cipher::JournalTail(digits, state)), state);
    }
    EXPECT_EQ(cipher::JournalTail(digits, JournalState::Written), ".talvek-journal-0123456789abcdef");
    EXPECT_EQ(cipher::JournalTail(digits, JournalState::Writing), ".talvek-journal-0123456789abcdef.new");
    for (const char* other :
         {".talvek-journal", ".talvek-journal-", ".talvek-journal-0123456789abcde", ".talvek-journal-0123456789ABCDEF",
          ".talvek-journal-0123456789abcdef.old", ".talvek-journal-0123456789abcdef0",
          ".talvek-journal-0123456789abcdefx", ".talvek-journal-0123456789abcdef.done"}) {
        EXPECT_FALSE(cipher::JournalStateOf(other).has_value()) << other;
    }
}

}  // namespace
