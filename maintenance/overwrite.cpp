// SPDX-License-Identifier: MIT
// The "/o" and "/d" options: after a Y/N question, three overwrite passes
// over the whole file ("1", "0", then one keystream byte), each forced to
// the device; "/d" then deletes the file and a placeholder file.
#include "maintenance/overwrite.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/journal.h"
#include "cipher/keystream.h"
#include "console/ascii_case.h"
#include "console/interrupts.h"
#include "dosfile/date_time.h"
#include "dosfile/dos_status.h"
#include "dosfile/file_info.h"
#include "dosfile/file_lock.h"
#include "dosfile/name_services.h"
#include "dosfile/placeholder.h"
#include "dosfile/positioned_file.h"
#include "dosfile/side_file.h"
#include "dosfile/text_services.h"

namespace maintenance {

namespace {

using console::ExitStatus;
using console::Line;

constexpr int PassCount = 3;
// The announcement, the warning, the empty line and the prompt, which the
// size line replaces once the question is answered.
constexpr int DialogRows = 4;
// Lowered by one before each pass: "1", then "0"; pass 3 reaches 0x2F and
// takes its byte from the keystream instead.
constexpr int FirstFillCode = 0x32;
constexpr int DrawnFillCode = 0x2F;
constexpr char PlaceholderCharacter = '\xFF';
// The most that one write of a pass covers: the system's cost per write
// hardly counts at that size, and the fill block stays small.
constexpr std::int64_t PassWriteLimit = std::int64_t{1} << 20;
// The block size taken where the system gives none, or one too large to
// fill a buffer with: the page size of most systems.
constexpr std::int64_t AssumedBlockSize = 4096;
constexpr std::int64_t LargestBlockSize = std::int64_t{64} << 20;

// The time of day as 'HH:MM:SS' on the 24-hour clock, rounded to the
// nearest second (23:59:59.50 rounds to 00:00:00).
std::string TimeOfDayText(const dosfile::TimeOfDay& time) {
    int total = (time.hours * 60 + time.minutes) * 60 + time.seconds + (time.hundredths >= 50 ? 1 : 0);
    total %= 24 * 60 * 60;
    const int fields[] = {total / 3600, total / 60 % 60, total % 60};
    std::string text;
    for (const int field : fields) {
        if (!text.empty()) {
            text += ':';
        }
        text += static_cast<char>('0' + field / 10);
        text += static_cast<char>('0' + field % 10);
    }
    return text;
}

// The seed of this operation's keystream: the time, the name, the time read
// again and the command tail, so that pass 3's byte differs from run to run.
void SeedWipeKeystream(cipher::KeyTable& table, const dosfile::CommandTexts& texts) {
    std::string wipe_seed_text = TimeOfDayText(dosfile::ReadTimeOfDay());
    wipe_seed_text += texts.target_name;
    wipe_seed_text += TimeOfDayText(dosfile::ReadTimeOfDay());
    wipe_seed_text += texts.command_tail;
    cipher::SeedKeyTable(table, wipe_seed_text);
}

void Announce(console::Console& console, const std::string& target_name, Overwrite overwrite) {
    console.PrintText("File ");
    console.PrintText(target_name);
    console.PrintText(
        overwrite == Overwrite::Only ? " will be overwritten only." : " will be overwritten then deleted.", Line::End);
    console.PrintText("The data will not be recoverable by any method.", Line::End);
    console.PrintText("", Line::End);
    console.PrintText("Confirm this action [(Y)es/(N)o]? ", Line::End);
}

enum class Answer : std::uint8_t { Yes, No, Unreadable };

// Reads single characters until "Y" or "N"; every other character rings
// the bell, so the two halves of an extended key are two wrong answers.
// Only a key pressed after the question answers it. The end of input
// counts as "N", which leaves the file untouched; a failed read is no
// answer at all.
Answer Confirmed(console::Console& console) {
    console.DiscardTypedAhead();
    for (;;) {
        const console::KeyRead key = console.ReadKey();
        if (key.outcome() == console::KeyRead::Outcome::Failed) {
            return Answer::Unreadable;
        }
        const char confirm_key = key.Pressed() ? console::UpperAscii(key.key().front()) : 'N';
        if (confirm_key == 'N') {
            return Answer::No;
        }
        if (confirm_key == 'Y') {
            return Answer::Yes;
        }
        console.SoundBell();
    }
}

// Blanks the announcement, the warning, the empty line and the prompt, and
// puts the size line on the announcement's row.
void ReplaceDialogWithSize(console::Console& console, const std::string& target_name, std::int64_t file_size) {
    console.MoveCursor(console.CurrentRow() - DialogRows);
    for (int row = 0; row < DialogRows; ++row) {
        console.PrintText(console::BlankLine(), Line::End);
    }
    console.MoveCursor(console.CurrentRow() - DialogRows);
    dosfile::PrintSizeLine(console, target_name, file_size, "bytes long..", Line::End);
}

ExitStatus ReportFailure(console::Console& console, dosfile::DosStatus status, std::string_view before_name,
                         const std::string& target_name, std::string_view after_name = ".") {
    return console::ReportError(console, {std::int64_t{status.Signed()}, before_name, target_name, after_name});
}

// One pass: the existence test, then the fill byte written over the whole
// file as it is at the start of the pass, from its first byte to its last,
// then a sync, so that each pass reaches the device and not only the last
// one. fill_block is the run's write buffer, grown only for a file that
// grew. 'covered' is the size that the pass wrote over.
std::optional<ExitStatus> WritePass(console::Console& console, const dosfile::CommandTexts& texts,
                                    dosfile::PositionedFile& file, std::uint8_t fill_code,
                                    std::vector<std::uint8_t>& fill_block, std::int64_t& covered) {
    dosfile::DosStatus status;
    dosfile::TestExists(texts.target_path, status);
    if (!status.IsSuccess()) {
        return console::ReportError(console, {"Unable to write to ", texts.target_name, "."});
    }
    status = file.Size(covered);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while overwriting ", texts.target_name);
    }
    const std::int64_t write_limit = PassWriteSize(file.BlockSize());
    if (static_cast<std::int64_t>(fill_block.size()) < std::min(write_limit, covered)) {
        fill_block.resize(static_cast<std::size_t>(std::min(write_limit, covered)));
    }
    // An empty file has nothing to write; its pass is the test and the sync.
    if (covered > 0) {
        const auto write_size = static_cast<std::int64_t>(fill_block.size());
        std::fill(fill_block.begin(), fill_block.end(), fill_code);
        for (std::int64_t offset = 0; offset < covered; offset += write_size) {
            const std::int64_t length = std::min(write_size, covered - offset);
            status = file.WriteAt(offset + 1, std::span(fill_block).first(static_cast<std::size_t>(length)));
            if (!status.IsSuccess()) {
                return ReportFailure(console, status, " while overwriting ", texts.target_name);
            }
        }
    }
    status = file.Sync();
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while forcing ", texts.target_name, " to the disk.");
    }
    return std::nullopt;
}

// A pass that runs out of memory part way ends like a pass whose write
// failed: the passes before it stay written.
std::optional<ExitStatus> WritePassOrReport(console::Console& console, const dosfile::CommandTexts& texts,
                                            dosfile::PositionedFile& file, std::uint8_t fill_code,
                                            std::vector<std::uint8_t>& fill_block, std::int64_t& covered) {
    try {
        return WritePass(console, texts, file, fill_code, fill_block, covered);
    } catch (const std::bad_alloc&) {
        return ReportFailure(console, dosfile::InsufficientMemory, " while overwriting ", texts.target_name);
    }
}

// "/d" on a file with other names would overwrite what they show and
// delete only the one named: refused before the question, untouched.
std::optional<ExitStatus> RefuseOtherNames(console::Console& console, const dosfile::CommandTexts& texts,
                                           const dosfile::FileLock& lock) {
    std::uint32_t names = 1;
    const dosfile::DosStatus status = lock.CountNames(names);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while trying to open ", texts.target_name);
    }
    if (names > 1) {
        return console::ReportError(console,
                                    {texts.target_name, " has other names (hard links).", " Nothing was changed."});
    }
    return std::nullopt;
}

// An interrupt held during a pass ends the run once that pass is on the
// disk, in the style of the transform's mid-run failure: no usage screen.
ExitStatus ReportInterrupt(console::Console& console, const std::string& target_name, int passes_done,
                           Overwrite overwrite) {
    console.PrintText("", Line::End);
    console.SetColours(console::Cyan, console::Black);
    console.PrintErrorPrefix();
    console.PrintText("Interrupted after pass");
    console.PrintNumber(passes_done);
    console.PrintText("of");
    console.PrintNumber(PassCount);
    console.PrintText("on ");
    console.PrintText(target_name);
    console.PrintText(".", Line::End);
    if (overwrite == Overwrite::ThenDelete) {
        console.PrintText("               The file has not been deleted.", Line::End);
    }
    console.SoundBell();
    return console::EndProgram(ExitStatus::Failure);
}

// The directory part of the name as typed, with its final separator: both
// '/' and '\' separate, so the placeholder lands beside the target.
std::string DirectoryPart(const std::string& target_path) {
    const std::string typed = target_path.substr(0, target_path.find('\0'));
    std::int16_t last_backslash = 0;
    std::int16_t last_slash = 0;
    const std::int16_t start = 1;
    dosfile::FindLast(last_backslash, start, typed, "\\");
    dosfile::FindLast(last_slash, start, typed, "/");
    const std::int16_t count = std::max(last_backslash, last_slash);
    std::string directory(static_cast<std::size_t>(count), ' ');
    dosfile::TakeLeftPart(directory, typed, count);
    return directory;
}

// Creates the empty placeholder beside the target, dates it with the zero
// words and deletes it, so that the directory slot the target used is
// taken over and wiped. It stays open from its creation to its deletion.
// The "Deleting " line names the target: the placeholder is never shown.
// Every failure here comes after the target's deletion, and says so.
std::optional<ExitStatus> ReplaceWithPlaceholder(console::Console& console, const std::string& target_name,
                                                 const std::string& target_path) {
    dosfile::Placeholder placeholder{DirectoryPart(target_path) + PlaceholderCharacter + '\0'};
    dosfile::DosStatus status;
    dosfile::CreatePlaceholder(placeholder, status);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while creating the placeholder file; ", target_name, " is deleted.");
    }
    dosfile::RedatePlaceholder(placeholder, status);
    if (!status.IsSuccess()) {
        dosfile::DosStatus deleted;
        dosfile::DeletePlaceholder(placeholder, deleted);
        return ReportFailure(console, status, " while dating the placeholder file; ", target_name, " is deleted.");
    }
    console.PrintText("", Line::End);
    console.PrintText("Deleting ");
    console.PrintText(target_name);
    console.PrintText(".", Line::End);
    dosfile::DeletePlaceholder(placeholder, status);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while deleting the placeholder file; ", target_name, " is deleted.");
    }
    return std::nullopt;
}

// Before the question: the lock that is held to the end, so that no other
// run rewrites the file between the passes or after the last one; for
// "/d" the refusal of a file with other names; and the size that the
// question's answer replaces the dialog with.
std::optional<ExitStatus> CheckBeforeQuestion(console::Console& console, const dosfile::CommandTexts& texts,
                                              Overwrite overwrite, dosfile::FileLock& lock, std::int64_t& file_size) {
    const dosfile::DosStatus status = lock.Take(texts.target_path, dosfile::LockKind::Exclusive);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while trying to open ", texts.target_name);
    }
    if (overwrite == Overwrite::ThenDelete) {
        if (std::optional<ExitStatus> ended = RefuseOtherNames(console, texts, lock)) {
            return ended;
        }
    }
    dosfile::FileFacts facts;
    if (std::optional<ExitStatus> ended = dosfile::ReadFileSize(console, texts.target_path, facts)) {
        return ended;
    }
    file_size = facts.size;
    return std::nullopt;
}

// The question; "N" ends the run with the file untouched, and so does a
// failed read of the answer, with a report.
std::optional<ExitStatus> AskToConfirm(console::Console& console, const dosfile::CommandTexts& texts,
                                       Overwrite overwrite) {
    Announce(console, texts.target_name, overwrite);
    const Answer answer = Confirmed(console);
    if (answer == Answer::Unreadable) {
        return console::ReportError(console, {"Unable to read the answer from the keyboard."});
    }
    if (answer == Answer::Yes) {
        return std::nullopt;
    }
    console.PrintText("", Line::End);
    console.PrintText("Terminated by user. No processing performed on ");
    console.PrintText(texts.target_name);
    console.PrintText(".", Line::End);
    console.SoundBell();
    return console::EndProgram();
}

// The three passes. Each covers the file as long as it is when the pass
// starts; a file still longer after the last one (a log still being
// written) is not overwritten whole, and the run says so.
std::optional<ExitStatus> OverwriteThreeTimes(console::Console& console, const dosfile::CommandTexts& texts,
                                              Overwrite overwrite, cipher::KeyTable& table, std::int64_t file_size,
                                              dosfile::LastingIdentity& identity) {
    // The open would fail for a file that vanished while the question was
    // open; test first, so that the report is the one of a file gone.
    dosfile::DosStatus status;
    dosfile::TestExists(texts.target_path, status);
    if (!status.IsSuccess()) {
        return console::ReportError(console, {"Unable to write to ", texts.target_name, "."});
    }
    dosfile::PositionedFile file;
    status = file.Open(texts.target_path);
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while trying to open ", texts.target_name);
    }
    static_cast<void>(file.Identity(identity));
    // Taken before the first write, so that memory too short for it ends
    // the run with its report and the file untouched.
    std::vector<std::uint8_t> fill_block(
        static_cast<std::size_t>(std::min(PassWriteSize(file.BlockSize()), file_size)));
    int fill_code = FirstFillCode;
    std::int64_t covered = 0;
    for (int pass = 1; pass <= PassCount; ++pass) {
        console.PrintText("", Line::End);
        console.PrintText("PASS");
        console.PrintNumber(pass, Line::End);
        console.PrintText("Processing..", Line::End);
        --fill_code;
        if (fill_code == DrawnFillCode) {
            fill_code = cipher::KeyValueInRange(table, 0, 255);
        }
        // A pass makes no screen call of its own: its line is on the
        // terminal before it starts.
        console.Flush();
        const console::InterruptHold hold;
        if (std::optional<ExitStatus> ended =
                WritePassOrReport(console, texts, file, static_cast<std::uint8_t>(fill_code), fill_block, covered)) {
            return ended;
        }
        if (console::PendingInterrupt()) {
            return ReportInterrupt(console, texts.target_name, pass, overwrite);
        }
    }
    std::int64_t size_after = 0;
    status = file.Size(size_after);
    // Every pass is already synced; a failing close cannot undo them.
    static_cast<void>(file.Close());
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while overwriting ", texts.target_name);
    }
    if (size_after > covered) {
        return console::ReportError(console,
                                    {texts.target_name, " grew while it was overwritten; its new bytes remain."});
    }
    return std::nullopt;
}

// A journal beside the file from a transform cut short describes content
// that no longer exists: it goes too, and so do the runner's journals that
// can finish nothing. Another file of a journal's name, and anything of
// another user's, stays.
void RemoveJournals(const dosfile::LastingIdentity& identity) {
    std::vector<dosfile::SideEntry> entries;
    if (!dosfile::ListSideEntries(cipher::JournalTailStart, entries).IsSuccess()) {
        return;
    }
    for (const dosfile::SideEntry& entry : entries) {
        const std::optional<cipher::JournalState> state = cipher::JournalStateOf(entry.tail);
        dosfile::SideFile journal;
        if (!state || entry.owner == dosfile::EntryOwner::Other || !journal.Open(entry.tail).IsSuccess()) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        cipher::JournalRecord record;
        constexpr std::size_t Largest = std::size_t{1} << 30;
        if (*state == cipher::JournalState::Writing ||
            (journal.ReadAll(bytes, Largest).IsSuccess() && cipher::DecodeJournal(bytes, record) &&
             record.file.SameFile(identity))) {
            static_cast<void>(journal.Remove(dosfile::SideFile::FolderSync::No));
        }
    }
}

// Deletes the overwritten file, only while its entry still names it, and
// the placeholder after it. An interrupt between the placeholder's
// creation and its deletion would leave it in the directory: it is held
// until both are done.
std::optional<ExitStatus> DeleteOverwritten(console::Console& console, const dosfile::CommandTexts& texts) {
    console.Flush();
    const console::InterruptHold hold;
    dosfile::DosStatus status;
    dosfile::DeleteFile(texts.target_path, status);
    // Someone who may write the folder can swap another file under the name
    // in the instant before the removal (that name went, not this file), or
    // give the file another name meanwhile: it is not deleted then.
    if (status == dosfile::EntryReplaced) {
        return console::ReportError(console,
                                    {texts.target_name, " is overwritten, not deleted: another file went instead."});
    }
    if (status == dosfile::NameRemains) {
        return console::ReportError(console, {texts.target_name, " is overwritten, not deleted: it has another name."});
    }
    if (!status.IsSuccess()) {
        return ReportFailure(console, status, " while deleting ", texts.target_name);
    }
    if (std::optional<ExitStatus> ended = ReplaceWithPlaceholder(console, texts.target_name, texts.target_path)) {
        return ended;
    }
    console.PrintText("", Line::End);
    console.PrintText(texts.target_name);
    console.PrintText(" deleted.", Line::End);
    return std::nullopt;
}

ExitStatus ShowEnding(console::Console& console, const dosfile::CommandTexts& texts, Overwrite overwrite) {
    console::ShowCompletion(console, console::Completion::BelowResult);
    return console::EndCompleted(console, texts.target_name,
                                 overwrite == Overwrite::Only ? " was overwritten" : " was deleted");
}

}  // namespace

// The most whole blocks of the file system that fit in 1 MiB (one block
// where a block is larger), so that each write starts and ends on a block
// boundary. A write that covers a block only in part makes the system read
// that block first, from the disk and one at a time when the file is not in
// the cache.
std::int64_t PassWriteSize(std::int64_t block_size) {
    if (block_size <= 0 || block_size > LargestBlockSize) {
        block_size = AssumedBlockSize;
    }
    return std::max<std::int64_t>(1, PassWriteLimit / block_size) * block_size;
}

// Asks for confirmation, overwrites the target three times in place and,
// for "/d", deletes it. Every failure ends the run with a report naming the
// file; a pass once started is always finished and synced before an
// interrupt is honoured.
ExitStatus RunSecureOverwrite(console::Console& console, const dosfile::CommandTexts& texts, Overwrite overwrite) {
    cipher::KeyTable table;
    SeedWipeKeystream(table, texts);
    dosfile::FileLock lock;
    std::int64_t file_size = 0;
    if (std::optional<ExitStatus> ended = CheckBeforeQuestion(console, texts, overwrite, lock, file_size)) {
        return *ended;
    }
    if (std::optional<ExitStatus> ended = AskToConfirm(console, texts, overwrite)) {
        return *ended;
    }
    ReplaceDialogWithSize(console, texts.target_name, file_size);
    dosfile::LastingIdentity identity;
    if (std::optional<ExitStatus> ended = OverwriteThreeTimes(console, texts, overwrite, table, file_size, identity)) {
        return *ended;
    }
    RemoveJournals(identity);
    if (overwrite == Overwrite::Only) {
        console.PrintText("", Line::End);
        console.PrintText(texts.target_name);
        console.PrintText(" has been overwritten only.", Line::End);
    } else if (std::optional<ExitStatus> ended = DeleteOverwritten(console, texts)) {
        return *ended;
    }
    return ShowEnding(console, texts, overwrite);
}

}  // namespace maintenance
