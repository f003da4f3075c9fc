// SPDX-License-Identifier: MIT
// The journal of a transform run: looked for beside the file, made and
// made durable before the first write, checked and followed when it tells
// of a run that was cut short, marked done once the file is on the disk.
#include "private/transform_journal.h"

#include <algorithm>
#include <memory>
#include <string>

#include "cipher/keystream.h"
#include "console/interrupts.h"

namespace cipher {

namespace {

// Reads of a megabyte: the system's cost per call then hardly counts.
constexpr std::size_t PassBytes = 256 * JournalBlockSize;
// The writeback of each finished window of this size starts at once.
constexpr std::int64_t WritebackWindow = std::int64_t{8} << 20;

constexpr std::string_view NothingChanged = "; nothing changed.";
// The most of a journal that is read: that of a file of 8 GiB, or more for
// a larger file.
constexpr std::size_t LargestJournalRead = std::size_t{16} << 20;

// Reads the whole file in order from its start, a megabyte at a time
// (whole pages, so that no block crosses two reads), handing every block
// to 'visit' with its index. Once per run, before any write; an interrupt
// stops it between two reads. (Mapping the file would save the copy, but a
// file cut short by another program while it is mapped ends the run with
// SIGBUS.)
template <typename Visit>
dosfile::DosStatus ForEachBlock(dosfile::PositionedFile& file, const std::vector<std::int64_t>& starts,
                                std::int64_t file_size, bool& interrupted, Visit visit) {
    if (const dosfile::DosStatus status = file.Rewind(); !status.IsSuccess()) {
        return status;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(file_size, PassBytes)));
    std::size_t index = 0;
    for (std::int64_t offset = 0; offset < file_size;) {
        if (console::PendingInterrupt()) {
            interrupted = true;
            return dosfile::DosStatus::Success();
        }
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

console::ExitStatus Refuse(console::Console& console, const dosfile::CommandTexts& texts, std::string_view what) {
    return console::ReportError(console, {texts.target_name, what, NothingChanged});
}

console::ExitStatus ReportReadFailure(console::Console& console, const dosfile::CommandTexts& texts,
                                      dosfile::DosStatus status, std::string_view what) {
    return console::ReportError(console,
                                {std::int64_t{status.Signed()}, what, texts.target_name, "; nothing was changed."});
}

// Entries of the runner's own that can finish nothing (a journal whose
// writing was cut short, or one marked done) go; an entry that cannot be
// opened as the runner's private file stays as it is.
void RemoveDead(const std::vector<dosfile::SideEntry>& dead) {
    for (const dosfile::SideEntry& entry : dead) {
        dosfile::SideFile side;
        if (side.Open(entry.tail).IsSuccess()) {
            static_cast<void>(side.Remove(dosfile::SideFile::FolderSync::No));
        }
    }
}

}  // namespace

// A journal of the runner's beside the file, read: its file still open,
// what it holds, and its mark.
struct TransformJournal::Loaded {
    std::shared_ptr<dosfile::SideFile> side = std::make_shared<dosfile::SideFile>();
    JournalRecord record;
    JournalMark mark = JournalMark::Open;
};

std::optional<console::ExitStatus> TransformJournal::Prepare(console::Console& console,
                                                             const dosfile::CommandTexts& texts,
                                                             dosfile::PositionedFile& file, std::int64_t file_size) {
    file_size_ = file_size;
    starts_ = BlockStarts(file_size);
    std::vector<dosfile::SideEntry> entries;
    // A folder that the runner may not read hides any journal in it; no
    // run of the runner's could find the one this run would make there
    // either. Any other failure to look might hide a run to finish.
    if (const dosfile::DosStatus listed = dosfile::ListSideEntries(JournalTailStart, entries); !listed.IsSuccess()) {
        return listed == dosfile::AccessDenied
                   ? GoUnprotected(listed)
                   : ReportReadFailure(console, texts, listed, " looking for the journal of ");
    }
    std::vector<dosfile::SideEntry> writing;
    std::vector<Loaded> written;
    for (const dosfile::SideEntry& entry : entries) {
        const std::optional<JournalState> state = JournalStateOf(entry.tail);
        if (!state) {
            continue;
        }
        if (entry.owner == dosfile::EntryOwner::Other) {
            // Another user's entry is never opened. One who may write the
            // file may have begun a transform of it, which only that user
            // can finish; anyone else's cannot be a journal of this file.
            if (*state == JournalState::Written && entry.owner_may_write_target) {
                return console::ReportError(
                    console, {texts.target_name, ": ", entry.owner_name, " left a journal beside it", NothingChanged});
            }
            continue;
        }
        if (*state == JournalState::Writing) {
            writing.push_back(entry);
            continue;
        }
        // A journal that was linked, opened to others or replaced is not
        // the one its run made private.
        if (!entry.IsPrivateFile()) {
            return Refuse(console, texts, ": its journal was damaged or changed");
        }
        written.emplace_back();
        if (std::optional<console::ExitStatus> ended = Load(console, texts, entry, written.back())) {
            return ended;
        }
    }
    const auto open = std::count_if(written.begin(), written.end(),
                                    [](const Loaded& loaded) { return loaded.mark == JournalMark::Open; });
    if (open > 1) {
        return Refuse(console, texts, ": more than one journal lies beside it");
    }
    for (Loaded& loaded : written) {
        if (loaded.mark == JournalMark::Open) {
            journal_ = std::move(loaded.side);
            record_ = std::move(loaded.record);
        }
    }
    for (Loaded& loaded : written) {
        if (loaded.mark == JournalMark::Done && open == 0) {
            if (std::optional<console::ExitStatus> ended = Reread(console, texts, file, loaded)) {
                return ended;
            }
        } else if (loaded.mark != JournalMark::Open) {
            static_cast<void>(loaded.side->Remove(dosfile::SideFile::FolderSync::No));
        }
    }
    RemoveDead(writing);
    return open == 1 ? Finish(console, texts, file) : MakeFresh(console, texts, file);
}

std::optional<console::ExitStatus> TransformJournal::Load(console::Console& console, const dosfile::CommandTexts& texts,
                                                          const dosfile::SideEntry& entry, Loaded& loaded) {
    // A journal that is there but cannot be read may tell of a run cut
    // short: transforming the file afresh could undo that run's work.
    if (const dosfile::DosStatus opened = loaded.side->Open(entry.tail); !opened.IsSuccess()) {
        return ReportReadFailure(console, texts, opened, " while reading the journal of ");
    }
    std::vector<std::uint8_t> bytes;
    const std::size_t limit = std::max(JournalBytes(static_cast<std::uint64_t>(file_size_)), LargestJournalRead);
    const dosfile::DosStatus read = loaded.side->ReadAll(bytes, limit);
    // Longer than the journal of any file the run would read it for.
    if (read == dosfile::DosStatus::Refused(dosfile::DosError::ReadFault)) {
        return Refuse(console, texts, ": its journal tells of another file");
    }
    if (!read.IsSuccess()) {
        return ReportReadFailure(console, texts, read, " while reading the journal of ");
    }
    const std::optional<JournalMark> mark = DecodeJournal(bytes, loaded.record);
    if (!mark) {
        return Refuse(console, texts, ": its journal was damaged or changed");
    }
    loaded.mark = *mark;
    return std::nullopt;
}

TransformJournal::Verdict TransformJournal::Check(dosfile::SideFile& side, const JournalRecord& record,
                                                  dosfile::PositionedFile& file, std::string_view password,
                                                  dosfile::DosStatus& status) {
    // A copy tells what another run's journal told at some moment, maybe
    // long before that run ended: it may not finish anything.
    dosfile::LastingIdentity journal_identity;
    if (status = side.Identity(journal_identity); !status.IsSuccess() || !journal_identity.SameFile(record.journal)) {
        return Verdict::Copy;
    }
    dosfile::LastingIdentity file_identity;
    if (status = file.Identity(file_identity); !status.IsSuccess() || !file_identity.SameFile(record.file) ||
                                               record.file_size != static_cast<std::uint64_t>(file_size_)) {
        return Verdict::OtherFile;
    }
    const JournalKey key = DeriveJournalKey(password, record.salt);
    if (PasswordCheck(key) != record.password_check) {
        return Verdict::OtherPassword;
    }
    if (status = CheckBlocks(file, key, password, record); !status.IsSuccess() || interrupted_) {
        return Verdict::OtherFile;
    }
    // Not one block old or new under the right password: the content is
    // another file's, in the same place (a new file may take the number of
    // one deleted where the file system keeps no birth time).
    return std::all_of(blocks_.begin(), blocks_.end(), [](Block block) { return block == Block::Torn; })
               ? Verdict::OtherFile
               : Verdict::Usable;
}

std::optional<console::ExitStatus> TransformJournal::Finish(console::Console& console,
                                                            const dosfile::CommandTexts& texts,
                                                            dosfile::PositionedFile& file) {
    dosfile::DosStatus status;
    const Verdict verdict = Check(*journal_, record_, file, texts.param_text, status);
    if (!status.IsSuccess()) {
        return ReportReadFailure(console, texts, status, " while reading ");
    }
    if (interrupted_) {
        return console::EndInterruptedUnchanged(console, texts.target_name);
    }
    switch (verdict) {
    case Verdict::Copy:
        return Refuse(console, texts, ": its journal is only a copy");
    case Verdict::OtherFile:
        return Refuse(console, texts, ": its journal tells of another file");
    case Verdict::OtherPassword:
        return Refuse(console, texts, " was begun with another password");
    case Verdict::Usable:
        break;
    }
    start_ = Start::Finishing;
    return std::nullopt;
}

// A done journal stays only when its run was cut short between its end and
// the journal's removal. If the file is still what that run made of it,
// the run may have ended before it said so: the same command, meant to
// finish it, must not transform it back. Anything else, it goes.
std::optional<console::ExitStatus> TransformJournal::Reread(console::Console& console,
                                                            const dosfile::CommandTexts& texts,
                                                            dosfile::PositionedFile& file, Loaded& done) {
    dosfile::DosStatus status;
    const Verdict verdict = Check(*done.side, done.record, file, texts.param_text, status);
    if (interrupted_) {
        return console::EndInterruptedUnchanged(console, texts.target_name);
    }
    const bool complete = status.IsSuccess() && verdict == Verdict::Usable &&
                          std::all_of(blocks_.begin(), blocks_.end(), [](Block block) { return block == Block::New; });
    blocks_.clear();
    static_cast<void>(done.side->Remove(dosfile::SideFile::FolderSync::No));
    if (complete) {
        return Refuse(console, texts, ": its last run had completed it");
    }
    return std::nullopt;
}

// Tells every block's state from its fingerprint, before anything is
// written: its old content, its old content under this keystream, or
// neither (a write cut short).
dosfile::DosStatus TransformJournal::CheckBlocks(dosfile::PositionedFile& file, const JournalKey& key,
                                                 std::string_view password, const JournalRecord& record) {
    KeyTable table;
    SeedKeyTable(table, password);
    std::array<std::uint8_t, JournalBlockSize> keystream{};
    std::array<std::uint8_t, JournalBlockSize> combined{};
    blocks_.assign(record.fingerprints.size(), Block::Torn);
    return ForEachBlock(file, starts_, file_size_, interrupted_,
                        [&](std::span<const std::uint8_t> block, std::uint64_t index) {
                            const std::span<std::uint8_t> drawn = std::span(keystream).first(block.size());
                            DrawKeystream(table, drawn);
                            const std::uint64_t old = record.fingerprints[index];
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

std::optional<console::ExitStatus> TransformJournal::GoUnprotected(dosfile::DosStatus status) {
    start_ = Start::Unprotected;
    unprotected_status_ = status;
    journal_->Close();
    return std::nullopt;
}

std::optional<console::ExitStatus> TransformJournal::MakeFresh(console::Console& console,
                                                               const dosfile::CommandTexts& texts,
                                                               dosfile::PositionedFile& file) {
    start_ = Start::Fresh;
    journal_ = std::make_shared<dosfile::SideFile>();
    record_ = JournalRecord{};
    blocks_.clear();
    record_.file_size = static_cast<std::uint64_t>(file_size_);
    // The names are drawn as the salt is: nobody can foresee them, so
    // nobody can take them first.
    JournalNameBytes writing_digits{};
    JournalNameBytes written_digits{};
    dosfile::DosStatus status = file.Identity(record_.file);
    for (const std::span<std::uint8_t> drawn :
         {std::span<std::uint8_t>(writing_digits), std::span<std::uint8_t>(written_digits),
          std::span<std::uint8_t>(record_.salt)}) {
        if (status.IsSuccess()) {
            status = dosfile::FillRandom(drawn);
        }
    }
    if (status.IsSuccess()) {
        status = file.GetExactTime(record_.seconds, record_.nanoseconds);
    }
    if (status.IsSuccess()) {
        status = journal_->Create(JournalTail(writing_digits, JournalState::Writing));
    }
    if (!status.IsSuccess()) {
        return GoUnprotected(status);
    }
    // The journal knows itself: a copy of it is another file.
    status = journal_->Identity(record_.journal);
    if (!status.IsSuccess()) {
        static_cast<void>(journal_->Remove(dosfile::SideFile::FolderSync::No));
        return GoUnprotected(status);
    }
    const JournalKey key = DeriveJournalKey(texts.param_text, record_.salt);
    record_.password_check = PasswordCheck(key);
    record_.fingerprints.reserve(starts_.size());
    const dosfile::DosStatus read = ForEachBlock(
        file, starts_, file_size_, interrupted_, [&](std::span<const std::uint8_t> block, std::uint64_t index) {
            record_.fingerprints.push_back(BlockFingerprint(key, block, index));
        });
    if (!read.IsSuccess() || interrupted_) {
        static_cast<void>(journal_->Remove(dosfile::SideFile::FolderSync::No));
        return interrupted_ ? console::EndInterruptedUnchanged(console, texts.target_name)
                            : ReportReadFailure(console, texts, read, " while reading ");
    }
    // Whole on the disk before it takes its written name, and that name on
    // the disk before the file's first byte is written: a later run can
    // then always tell what was done, and a journal of a written name is
    // never one cut short.
    status = journal_->Append(EncodeJournal(record_));
    if (status.IsSuccess()) {
        status = journal_->Sync();
    }
    if (status.IsSuccess()) {
        status = journal_->Rename(JournalTail(written_digits, JournalState::Written));
    }
    if (!status.IsSuccess()) {
        // A journal that could not be removed may have taken its written
        // name after all: going on without it would leave it to tell a
        // later run of blocks that were never its to finish.
        if (const dosfile::DosStatus removed = journal_->Remove(dosfile::SideFile::FolderSync::No);
            !removed.IsSuccess()) {
            return ReportReadFailure(console, texts, status, " while making the journal of ");
        }
        return GoUnprotected(status);
    }
    // A written name that might come back after a power loss, once the run
    // had gone on without it, would later seem to tell of this run: the run
    // stops here instead, with nothing written.
    if (status = journal_->SyncFolder(); !status.IsSuccess()) {
        static_cast<void>(journal_->Remove(dosfile::SideFile::FolderSync::Yes));
        return ReportReadFailure(console, texts, status, " while making the journal of ");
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

dosfile::DosStatus TransformJournal::Commit() {
    if (!Protects()) {
        return dosfile::DosStatus::Success();
    }
    const dosfile::DosStatus status = journal_->WriteAtStart(MarkBytes(JournalMark::Done));
    return status.IsSuccess() ? journal_->Sync() : status;
}

void TransformJournal::Discard(console::Console& console) {
    if (!Protects()) {
        return;
    }
    // Held until then too, so that an interrupt between the run's end and
    // the removal leaves no journal behind.
    console.AfterShown([journal = journal_, hold = std::make_shared<console::InterruptHold>()](bool shown) {
        if (shown) {
            // Should the removal fail, the journal still says that the
            // screen said so, and the next run takes it for nothing.
            static_cast<void>(journal->WriteAtStart(MarkBytes(JournalMark::Reported)));
            static_cast<void>(journal->Remove(dosfile::SideFile::FolderSync::No));
        }
    });
}

void TransformJournal::Withdraw() {
    if (start_ == Start::Fresh) {
        static_cast<void>(journal_->Remove(dosfile::SideFile::FolderSync::Yes));
    }
}

void TransformJournal::Abandon() {
    if (Protects()) {
        static_cast<void>(journal_->Remove(dosfile::SideFile::FolderSync::Yes));
    }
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
