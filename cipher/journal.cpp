// SPDX-License-Identifier: MIT
// The journal's key, fingerprints and form on the disk.
#include "cipher/journal.h"

#include <algorithm>
#include <cstring>

#include "cipher/keystream.h"
#include "dosfile/chunk_plan.h"

namespace cipher {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::array<std::uint8_t, 16> Magic = {'T', 'A', 'L', 'V', 'E', 'K', ' ',  'j',
                                                'o', 'u', 'r', 'n', 'a', 'l', '\n', 0};
constexpr std::array<std::uint8_t, 16> DoneMagic = {'T', 'A', 'L', 'V', 'E', 'K', ' ', 'd',
                                                    'o', 'n', 'e', ' ', 'r', 'u', 'n', '\n'};
constexpr std::array<std::uint8_t, 16> ReportedMagic = {'T', 'A', 'L', 'V', 'E', 'K', ' ', 'r',
                                                        'e', 'p', 'o', 'r', 't', 'e', 'd', '\n'};
constexpr std::uint32_t Version = 2;
// Where the fingerprints start; a check sum of eight bytes ends the journal.
constexpr std::size_t HeaderBytes = 152;
constexpr std::size_t SumBytes = 8;
// The chunk rule of the transform that wrote it.
constexpr std::uint32_t WholeFileLimit = 32766;
constexpr std::uint32_t FullChunkSize = 30000;

// Spreads every bit of a word over all of them.
constexpr std::uint64_t Mix(std::uint64_t word) {
    word ^= word >> 30;
    word *= 0xBF58476D1CE4E5B9u;
    word ^= word >> 27;
    word *= 0x94D049BB133111EBu;
    return word ^ (word >> 31);
}

// A block's words are read in the machine's own order: the fingerprints
// are compared on the machine that made them, and the journal stores them
// as numbers.
std::uint64_t Load64(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void Store(std::vector<std::uint8_t>& out, std::uint64_t word, int bytes) {
    for (int at = 0; at < bytes; ++at) {
        out.push_back(static_cast<std::uint8_t>(word >> (8 * at)));
    }
}

// An identity in 32 bytes: volume, index, whether the birth time is known,
// and that time.
void StoreIdentity(std::vector<std::uint8_t>& out, const dosfile::LastingIdentity& identity) {
    Store(out, identity.volume, 8);
    Store(out, identity.index, 8);
    Store(out, identity.has_birth ? 1 : 0, 4);
    Store(out, static_cast<std::uint32_t>(identity.birth_nanoseconds), 4);
    Store(out, static_cast<std::uint64_t>(identity.birth_seconds), 8);
}

std::uint64_t CheckSum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0xCBF29CE484222325u;
    for (const std::uint8_t byte : bytes) {
        sum = (sum ^ byte) * 0x100000001B3u;
    }
    return sum;
}

// Reads little-endian numbers from the journal's bytes in order.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Next(int count) {
        std::uint64_t word = 0;
        for (int at = count - 1; at >= 0; --at) {
            word = (word << 8) | bytes_[at_ + static_cast<std::size_t>(at)];
        }
        at_ += static_cast<std::size_t>(count);
        return word;
    }
    void Skip(std::size_t count) { at_ += count; }
    dosfile::LastingIdentity Identity() {
        dosfile::LastingIdentity identity;
        identity.volume = Next(8);
        identity.index = Next(8);
        identity.has_birth = Next(4) != 0;
        identity.birth_nanoseconds = static_cast<std::int32_t>(Next(4));
        identity.birth_seconds = static_cast<std::int64_t>(Next(8));
        return identity;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

constexpr char HexDigits[] = "0123456789abcdef";
constexpr std::string_view WritingMark = ".new";

std::string JournalTail(const JournalNameBytes& digits, JournalState state) {
    std::string tail(JournalTailStart);
    for (const std::uint8_t byte : digits) {
        tail += HexDigits[byte >> 4];
        tail += HexDigits[byte & 0x0F];
    }
    if (state == JournalState::Writing) {
        tail += WritingMark;
    }
    return tail;
}

std::optional<JournalState> JournalStateOf(std::string_view tail) {
    if (!tail.starts_with(JournalTailStart) || tail.size() < JournalTailStart.size() + JournalNameDigits) {
        return std::nullopt;
    }
    const std::string_view digits = tail.substr(JournalTailStart.size(), JournalNameDigits);
    if (digits.find_first_not_of(HexDigits) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view mark = tail.substr(JournalTailStart.size() + JournalNameDigits);
    if (mark.empty()) {
        return JournalState::Written;
    }
    return mark == WritingMark ? std::optional(JournalState::Writing) : std::nullopt;
}

std::span<const std::uint8_t> MarkBytes(JournalMark mark) {
    switch (mark) {
    case JournalMark::Done:
        return DoneMagic;
    case JournalMark::Reported:
        return ReportedMagic;
    case JournalMark::Open:
        break;
    }
    return Magic;
}

JournalKey DeriveJournalKey(std::string_view password, const JournalSalt& salt) {
    std::string seed = "journal ";
    for (const std::uint8_t byte : salt) {
        seed += HexDigits[byte >> 4];
        seed += HexDigits[byte & 0x0F];
    }
    seed += password;
    KeyTable table;
    SeedKeyTable(table, seed);
    JournalKey key;
    // Each value has 30 bits; three make a word, which Mix spreads.
    for (std::uint64_t& word : key.words) {
        const auto first = static_cast<std::uint64_t>(NextKeyValue(table));
        const auto second = static_cast<std::uint64_t>(NextKeyValue(table));
        const auto third = static_cast<std::uint64_t>(NextKeyValue(table));
        word = Mix((first << 34) ^ (second << 4) ^ third);
    }
    return key;
}

std::uint64_t BlockFingerprint(const JournalKey& key, std::span<const std::uint8_t> block, std::uint64_t index) {
    // Only a short block is copied, padded with zeros.
    std::array<std::uint8_t, JournalBlockSize> padded;
    const std::uint8_t* bytes = block.data();
    if (block.size() < JournalBlockSize) {
        std::fill(std::copy(block.begin(), block.end(), padded.begin()), padded.end(), std::uint8_t{0});
        bytes = padded.data();
    }
    Wide sum = 0;
    for (std::size_t word = 0; word < JournalKey::BlockWords; word += 2) {
        const std::uint64_t left = Load64(bytes + 8 * word) + key.words[word];
        const std::uint64_t right = Load64(bytes + 8 * word + 8) + key.words[word + 1];
        sum += static_cast<Wide>(left) * right;
    }
    const auto folded = static_cast<std::uint64_t>(sum) ^ Mix(static_cast<std::uint64_t>(sum >> 64));
    const std::uint64_t place = Mix(index ^ key.words[JournalKey::BlockWords]);
    return Mix(folded ^ place ^ (key.words[JournalKey::BlockWords + 1] * (block.size() + 1)));
}

std::uint64_t PasswordCheck(const JournalKey& key) {
    return Mix(key.words[0] ^ Mix(key.words[JournalKey::BlockWords + 1]));
}

namespace {

// Hands every block's start to 'visit', in order: the one place where the
// file is cut at its pages and its chunks' ends.
template <typename Visit>
void ForEachBlockStart(std::int64_t file_size, Visit visit) {
    const dosfile::ChunkPlan plan = dosfile::ChunkPlan::For(file_size);
    constexpr auto Page = static_cast<std::int64_t>(JournalBlockSize);
    std::int64_t next_chunk_end = plan.chunk_size;
    for (std::int64_t at = 0; at < file_size;) {
        visit(at);
        while (next_chunk_end <= at && next_chunk_end > 0) {
            next_chunk_end += plan.chunk_size;
        }
        at = std::min({(at / Page + 1) * Page, next_chunk_end > at ? next_chunk_end : file_size, file_size});
    }
}

// How many blocks a file of this size has, without keeping their starts.
std::size_t BlockCount(std::uint64_t file_size) {
    std::size_t count = 0;
    ForEachBlockStart(static_cast<std::int64_t>(file_size), [&](std::int64_t) { ++count; });
    return count;
}

}  // namespace

std::vector<std::int64_t> BlockStarts(std::int64_t file_size) {
    const dosfile::ChunkPlan plan = dosfile::ChunkPlan::For(file_size);
    std::vector<std::int64_t> starts;
    starts.reserve(
        static_cast<std::size_t>(file_size / static_cast<std::int64_t>(JournalBlockSize) + plan.whole_chunks + 1));
    ForEachBlockStart(file_size, [&](std::int64_t start) { starts.push_back(start); });
    return starts;
}

std::size_t JournalBytes(std::uint64_t file_size) {
    return HeaderBytes + 8 * BlockCount(file_size) + SumBytes;
}

std::vector<std::uint8_t> EncodeJournal(const JournalRecord& record) {
    std::vector<std::uint8_t> out(Magic.begin(), Magic.end());
    out.reserve(HeaderBytes + 8 * record.fingerprints.size() + SumBytes);
    Store(out, Version, 4);
    Store(out, JournalBlockSize, 4);
    Store(out, WholeFileLimit, 4);
    Store(out, FullChunkSize, 4);
    Store(out, record.file_size, 8);
    StoreIdentity(out, record.file);
    Store(out, static_cast<std::uint64_t>(record.seconds), 8);
    Store(out, static_cast<std::uint32_t>(record.nanoseconds), 4);
    Store(out, 0, 4);
    StoreIdentity(out, record.journal);
    out.insert(out.end(), record.salt.begin(), record.salt.end());
    Store(out, record.password_check, 8);
    Store(out, record.fingerprints.size(), 8);
    for (const std::uint64_t fingerprint : record.fingerprints) {
        Store(out, fingerprint, 8);
    }
    Store(out, CheckSum(std::span(out).subspan(Magic.size())), 8);
    return out;
}

std::optional<JournalMark> DecodeJournal(std::span<const std::uint8_t> bytes, JournalRecord& record) {
    if (bytes.size() < HeaderBytes + SumBytes) {
        return std::nullopt;
    }
    std::optional<JournalMark> mark;
    for (const JournalMark each : {JournalMark::Open, JournalMark::Done, JournalMark::Reported}) {
        const std::span<const std::uint8_t> expected = MarkBytes(each);
        if (std::equal(expected.begin(), expected.end(), bytes.begin())) {
            mark = each;
        }
    }
    if (!mark) {
        return std::nullopt;
    }
    Reader reader(bytes);
    reader.Skip(Magic.size());
    const auto version = static_cast<std::uint32_t>(reader.Next(4));
    const auto block_size = reader.Next(4);
    const auto whole_file_limit = reader.Next(4);
    const auto full_chunk = reader.Next(4);
    if (version != Version || block_size != JournalBlockSize || whole_file_limit != WholeFileLimit ||
        full_chunk != FullChunkSize) {
        return std::nullopt;
    }
    JournalRecord read;
    read.file_size = reader.Next(8);
    read.file = reader.Identity();
    read.seconds = static_cast<std::int64_t>(reader.Next(8));
    read.nanoseconds = static_cast<std::int32_t>(reader.Next(4));
    reader.Skip(4);
    read.journal = reader.Identity();
    for (std::uint8_t& byte : read.salt) {
        byte = static_cast<std::uint8_t>(reader.Next(1));
    }
    read.password_check = reader.Next(8);
    const std::uint64_t blocks = reader.Next(8);
    // The size comes from the journal itself: one that these bytes cannot
    // hold a fingerprint a page for is not counted through.
    if (read.file_size / JournalBlockSize > bytes.size() / 8 || bytes.size() != JournalBytes(read.file_size) ||
        blocks != (bytes.size() - HeaderBytes - SumBytes) / 8) {
        return std::nullopt;
    }
    const std::size_t summed = bytes.size() - SumBytes;
    if (CheckSum(bytes.first(summed).subspan(Magic.size())) != Reader(bytes.subspan(summed)).Next(8)) {
        return std::nullopt;
    }
    read.fingerprints.resize(static_cast<std::size_t>(blocks));
    for (std::uint64_t& fingerprint : read.fingerprints) {
        fingerprint = reader.Next(8);
    }
    record = std::move(read);
    return mark;
}

}  // namespace cipher
