// SPDX-License-Identifier: MIT
// The journal of a transform run: made before the first write, checked and
// followed when a run was cut short, removed once the file is on the disk.
#include "private/transform_journal.h"

#include <algorithm>
#include <random>
#include <string>

#include "cipher/keystream.h"

namespace cipher {

namespace {

// Reads of a megabyte: the system's cost per call then hardly counts.
constexpr std::size_t PassBytes = 256 * JournalBlockSize;
// The writeback of each finished window of this size starts at once.
constexpr std::int64_t WritebackWindow = std::int64_t{8} << 20;

JournalSalt FreshSalt() {
    std::random_device source;
    JournalSalt salt{};
    for (std::uint8_t& byte : salt) {
        byte = static_cast<std::uint8_t>(source());
    }
    return salt;
}

// Reads the whole file in order from its start, a megabyte at a time
// (whole pages, so that no block crosses two reads), handing every block
// to 'visit' with its index. Once per run, before any write. (Mapping the
// file would save the copy, but a file cut short by another program while
// it is mapped ends the run with SIGBUS.)
template <typename Visit>
dosfile::DosStatus ForEachBlock(dosfile::PositionedFile& file, const std::vector<std::int64_t>& starts,
                                std::int64_t file_size, Visit visit) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(file_size, PassBytes)));
    std::size_t index = 0;
    for (std::int64_t offset = 0; offset < file_size;) {
        const std::int64_t length = std::min<std::int64_t>(PassBytes, file_size - offset);
        const std::span<std::uint8_t> piece = std::span(buffer).first(static_cast<std::size_t>(length));
        if (const dosfile::DosStatus status = file.ReadOn(piece); !status.IsSuccess()) {
            return status;
        }
        const std::int64_t piece_end = offset + length;
        for (; index < starts.size() && starts[index] < piece_end; ++index) {
            const std::int64_t end = index + 1 < starts.size() ? starts[index + 1] : file_size;
            visit(piece.subspan(static_cast<std::size_t>(starts[index] - offset),
                                static_cast<std::size_t>(end - starts[index])),
                  static_cast<std::uint64_t>(index));
        }
        offset = piece_end;
    }
    return dosfile::DosStatus::Success();
}

constexpr std::string_view AnotherFile = ": its journal tells of another file; nothing changed.";

console::ExitStatus Refuse(console::Console& console, const dosfile::CommandTexts& texts, std::string_view what) {
    return console::ReportError(console, {texts.target_name, what});
}

}  // namespace

std::optional<console::ExitStatus> TransformJournal::Prepare(console::Console& console,
                                                             const dosfile::CommandTexts& texts,
                                                             dosfile::PositionedFile& file, std::int64_t file_size) {
    file_size_ = file_size;
    starts_ = BlockStarts(file_size);
    const dosfile::DosStatus opened = journal_.Open(JournalName(texts.target_path));
    if (opened == dosfile::FileNotFound) {
        return MakeFresh(console, texts, file, file_size);
    }
    // A journal that is there but cannot be read may tell of a run cut
    // short: transforming the file afresh could undo that run's work.
    if (!opened.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{opened.Signed()}, " while reading the journal of ",
                                              texts.target_name, "; nothing was changed."});
    }
    return UseExisting(console, texts, file, file_size);
}

std::optional<console::ExitStatus> TransformJournal::UseExisting(console::Console& console,
                                                                 const dosfile::CommandTexts& texts,
                                                                 dosfile::PositionedFile& file,
                                                                 std::int64_t file_size) {
    std::vector<std::uint8_t> bytes;
    const dosfile::DosStatus read = journal_.ReadAll(bytes, JournalBytes(static_cast<std::uint64_t>(file_size)));
    if (read == dosfile::DosStatus::Refused(dosfile::DosError::ReadFault)) {
        return Refuse(console, texts, AnotherFile);
    }
    if (!read.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{read.Signed()}, " while reading the journal of ",
                                              texts.target_name, "; nothing was changed."});
    }
    switch (DecodeJournal(bytes, record_)) {
    case JournalForm::Foreign:
        return Refuse(console, texts, ": a file has its journal's name; nothing changed.");
    case JournalForm::Incomplete:
        // Its writing was cut short, and the file is written only after its
        // journal is whole on the disk: the file was never touched.
        static_cast<void>(journal_.Remove());
        return MakeFresh(console, texts, file, file_size);
    case JournalForm::Whole:
        break;
    }
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    const dosfile::DosStatus identity = file.Identity(volume, index);
    if (!identity.IsSuccess() || volume != record_.volume || index != record_.index ||
        record_.file_size != static_cast<std::uint64_t>(file_size)) {
        return Refuse(console, texts, AnotherFile);
    }
    const JournalKey key = DeriveJournalKey(texts.param_text, record_.salt);
    if (PasswordCheck(key) != record_.password_check) {
        return Refuse(console, texts, " was begun with another password; nothing changed.");
    }
    if (const dosfile::DosStatus checked = CheckBlocks(file, key, texts.param_text); !checked.IsSuccess()) {
        return console::ReportError(
            console, {std::int64_t{checked.Signed()}, " while reading ", texts.target_name, "; nothing was changed."});
    }
    // Not one block old or new under the right password: the content is
    // another file's, in the same place (a new file may take the number of
    // one deleted).
    if (std::all_of(blocks_.begin(), blocks_.end(), [](Block block) { return block == Block::Torn; })) {
        return Refuse(console, texts, AnotherFile);
    }
    start_ = Start::Finishing;
    return std::nullopt;
}

// Tells every block's state from its fingerprint, before anything is
// written: its old content, its old content under this keystream, or
// neither (a write cut short).
dosfile::DosStatus TransformJournal::CheckBlocks(dosfile::PositionedFile& file, const JournalKey& key,
                                                 std::string_view password) {
    KeyTable table;
    SeedKeyTable(table, password);
    std::array<std::uint8_t, JournalBlockSize> keystream{};
    std::array<std::uint8_t, JournalBlockSize> combined{};
    blocks_.assign(record_.fingerprints.size(), Block::Torn);
    return ForEachBlock(file, starts_, file_size_, [&](std::span<const std::uint8_t> block, std::uint64_t index) {
        const std::span<std::uint8_t> drawn = std::span(keystream).first(block.size());
        DrawKeystream(table, drawn);
        const std::uint64_t old = record_.fingerprints[index];
        if (BlockFingerprint(key, block, index) == old) {
            blocks_[index] = Block::Old;
            return;
        }
        std::copy(block.begin(), block.end(), combined.begin());
        CombineWith(std::span(combined).first(block.size()), drawn);
        if (BlockFingerprint(key, std::span(combined).first(block.size()), index) == old) {
            blocks_[index] = Block::New;
        }
    });
}

std::optional<console::ExitStatus> TransformJournal::MakeFresh(console::Console& console,
                                                               const dosfile::CommandTexts& texts,
                                                               dosfile::PositionedFile& file, std::int64_t file_size) {
    start_ = Start::Fresh;
    record_ = JournalRecord{};
    record_.file_size = static_cast<std::uint64_t>(file_size);
    record_.salt = FreshSalt();
    dosfile::DosStatus status = file.Identity(record_.volume, record_.index);
    if (status.IsSuccess()) {
        status = file.GetExactTime(record_.seconds, record_.nanoseconds);
    }
    if (status.IsSuccess()) {
        status = journal_.Create(JournalName(texts.target_path));
    }
    if (!status.IsSuccess()) {
        start_ = Start::Unprotected;
        unprotected_status_ = status;
        return std::nullopt;
    }
    const JournalKey key = DeriveJournalKey(texts.param_text, record_.salt);
    record_.password_check = PasswordCheck(key);
    record_.fingerprints.reserve(starts_.size());
    const dosfile::DosStatus read =
        ForEachBlock(file, starts_, file_size, [&](std::span<const std::uint8_t> block, std::uint64_t index) {
            record_.fingerprints.push_back(BlockFingerprint(key, block, index));
        });
    if (!read.IsSuccess()) {
        static_cast<void>(journal_.Remove());
        return console::ReportError(
            console, {std::int64_t{read.Signed()}, " while reading ", texts.target_name, "; nothing was changed."});
    }
    // On the disk, with its entry in the folder, before the file's first
    // byte is written: a later run can then always tell what was done.
    status = journal_.Append(EncodeJournal(record_));
    if (status.IsSuccess()) {
        status = journal_.SyncWithFolder();
    }
    if (!status.IsSuccess()) {
        static_cast<void>(journal_.Remove());
        start_ = Start::Unprotected;
        unprotected_status_ = status;
    }
    return std::nullopt;
}

void TransformJournal::Combine(std::span<std::uint8_t> chunk, std::span<const std::uint8_t> keystream,
                               std::int64_t offset) const {
    if (start_ != Start::Finishing) {
        CombineWith(chunk, keystream);
        return;
    }
    // A chunk starts and ends on block boundaries, as the blocks are cut.
    auto block = static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
    const std::int64_t chunk_end = offset + static_cast<std::int64_t>(chunk.size());
    for (; block < starts_.size() && starts_[block] < chunk_end; ++block) {
        const std::int64_t end = block + 1 < starts_.size() ? starts_[block + 1] : file_size_;
        if (blocks_[block] == Block::Old) {
            const auto at = static_cast<std::size_t>(starts_[block] - offset);
            const auto length = static_cast<std::size_t>(end - starts_[block]);
            CombineWith(chunk.subspan(at, length), keystream.subspan(at, length));
        }
    }
}

dosfile::DosStatus TransformJournal::Written(dosfile::PositionedFile& file, std::int64_t end_offset) {
    if (end_offset - written_back_ < WritebackWindow) {
        return dosfile::DosStatus::Success();
    }
    const dosfile::DosStatus status = file.StartWriteback(written_back_ + 1, end_offset - written_back_);
    written_back_ = end_offset;
    return status;
}

dosfile::DosStatus TransformJournal::RestoreTime(dosfile::PositionedFile& file) const {
    return file.SetExactTime(record_.seconds, record_.nanoseconds);
}

dosfile::DosStatus TransformJournal::Remove() {
    return start_ == Start::Unprotected ? dosfile::DosStatus::Success() : journal_.Remove();
}

std::vector<TransformJournal::Range> TransformJournal::TornRanges() const {
    std::vector<Range> ranges;
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
        if (blocks_[block] != Block::Torn) {
            continue;
        }
        const std::int64_t first = starts_[block] + 1;
        const std::int64_t last = block + 1 < starts_.size() ? starts_[block + 1] : file_size_;
        if (!ranges.empty() && ranges.back().last + 1 == first) {
            ranges.back().last = last;
        } else {
            ranges.push_back(Range{first, last});
        }
    }
    return ranges;
}

}  // namespace cipher
