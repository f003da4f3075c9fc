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

TEST(JournalForm, WholeCutShortOrForeign) {
    cipher::JournalRecord record;
    record.file_size = 70000;
    record.volume = 0x0102030405060708u;
    record.index = 99;
    record.seconds = 981173106;
    record.nanoseconds = 123456789;
    record.salt = {9, 8, 7};
    record.password_check = 0xFEEDu;
    record.fingerprints.assign(BlockStarts(70000).size(), 0);
    for (std::size_t at = 0; at < record.fingerprints.size(); ++at) {
        record.fingerprints[at] = at * 0x9E3779B97F4A7C15u;
    }
    const std::vector<std::uint8_t> bytes = cipher::EncodeJournal(record);
    EXPECT_EQ(bytes.size(), cipher::JournalBytes(70000));

    cipher::JournalRecord read;
    ASSERT_EQ(cipher::DecodeJournal(bytes, read), cipher::JournalForm::Whole);
    EXPECT_EQ(read.fingerprints, record.fingerprints);
    EXPECT_EQ(std::tie(read.file_size, read.volume, read.index, read.seconds, read.nanoseconds, read.salt,
                       read.password_check),
              std::tie(record.file_size, record.volume, record.index, record.seconds, record.nanoseconds, record.salt,
                       record.password_check));
    // Cut short anywhere, even before its first byte.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_EQ(cipher::DecodeJournal(std::span(bytes).first(length), read), cipher::JournalForm::Incomplete)
            << length;
    }
    // A byte changed after the name is a journal not written whole.
    std::vector<std::uint8_t> changed = bytes;
    changed[200] ^= 1;
    EXPECT_EQ(cipher::DecodeJournal(changed, read), cipher::JournalForm::Incomplete);
    changed = bytes;
    changed[0] = 'X';
    EXPECT_EQ(cipher::DecodeJournal(changed, read), cipher::JournalForm::Foreign);
    EXPECT_EQ(cipher::DecodeJournal(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}, read),
              cipher::JournalForm::Foreign);
}

}  // namespace
