// SPDX-License-Identifier: MIT
// The in-place transform: the file read, combined with the password's
// keystream and written back chunk by chunk, its date and time kept.
#include "cipher/transform.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cipher/keystream.h"
#include "cipher/keystream_ahead.h"
#include "console/interrupts.h"
#include "dosfile/chunk_plan.h"
#include "dosfile/dos_status.h"
#include "dosfile/file_info.h"
#include "dosfile/file_lock.h"
#include "dosfile/name_services.h"
#include "dosfile/positioned_file.h"
#include "private/transform_journal.h"

namespace cipher {

namespace {

using console::ExitStatus;
using console::Line;
using dosfile::ChunkPlan;

constexpr int SizeRow = 5;
constexpr int ProgressRow = 8;
constexpr int CountColumn = 14;
constexpr std::int64_t ChunksPerKeystreamGroup = 16;

// The program's own long-standing words, "writting" included.
constexpr std::string_view ReadingMessage = "Unable to continue reading from ";
constexpr std::string_view WritingMessage = "Unable to continue writting to ";

// The two ways a run can stop with the file part-way: the existence test
// found the file gone, or the system refused (or cut short) a transfer.
struct MidRunFailure {
    std::string_view message;
    std::optional<dosfile::DosStatus> status;
};

void ShowProgressWord(console::Console& console, std::string_view word) {
    console.SetColours(console::BlinkingGreen, console::Black);
    console.MoveCursor(ProgressRow);
    console.PrintText(word, Line::End);
}

bool StillExists(const dosfile::CommandTexts& texts) {
    dosfile::DosStatus status;
    dosfile::TestExists(texts.target_path, status);
    return status.IsSuccess();
}

// What a run stopped part way leaves the user to do, on the line below the
// failure: the same command finishes a file that its journal still lies
// beside; a file moved away must come back under its name first; a file
// deleted meanwhile is gone, and so is its journal; a run without a journal
// can only be undone by hand. None of them asks for the file to be
// deleted: that would lose what can still be finished.
std::string_view WhatIsLeft(const dosfile::CommandTexts& texts, dosfile::PositionedFile& file,
                            TransformJournal& journal) {
    std::uint32_t names = 1;
    if (file.CountNames(names).IsSuccess() && names == 0) {
        journal.Abandon();
        return "               File only partially processed, and deleted meanwhile.";
    }
    if (!journal.Protects()) {
        return "               File only partially processed; recover it by hand.";
    }
    return StillExists(texts) ? "               File only partially processed; run the same command again."
                              : "               File only partially processed; put it back, then run again.";
}

// Ends the run on row 8 in cyan, without the usage screen: the chunks
// before this one are written, this one and the later ones are not, and
// the date and time are not put back.
ExitStatus ReportMidRunFailure(console::Console& console, const dosfile::CommandTexts& texts,
                               dosfile::PositionedFile& file, const MidRunFailure& failure, TransformJournal& journal) {
    console.SetColours(console::Cyan, console::Black);
    console.MoveCursor(ProgressRow);
    console.PrintErrorPrefix();
    console.PrintText(failure.message);
    console.PrintText(texts.target_name);
    console.PrintText(".", Line::End);
    console.PrintText(WhatIsLeft(texts, file, journal), Line::End);
    if (failure.status) {
        // A refused or short transfer has no words of its own; the status
        // says why.
        console.PrintText("               Status");
        console.PrintNumber(failure.status->Signed());
        console.PrintText("returned by the system.", Line::End);
    }
    console.SoundBell();
    static_cast<void>(file.Close());
    return console::EndProgram(ExitStatus::Failure);
}

// Transforms every chunk in file order. Returns the failure that stopped it.
std::optional<MidRunFailure> TransformChunks(console::Console& console, const dosfile::CommandTexts& texts,
                                             dosfile::PositionedFile& file, KeystreamAhead& keystream,
                                             std::vector<std::uint8_t>& chunk_buffer, const ChunkPlan& plan,
                                             std::int64_t file_size, TransformJournal& journal) {
    std::int64_t bytes_processed = 0;
    for (std::int64_t chunk_index = 0; chunk_index <= plan.whole_chunks; ++chunk_index) {
        const std::int64_t chunk_position = plan.Position(chunk_index);
        if (chunk_index == plan.whole_chunks) {
            chunk_buffer.resize(static_cast<std::size_t>(plan.LastChunkSize(file_size)));
        }
        ShowProgressWord(console, "Loading..   ");
        // A closed console window ends the process within seconds: stop
        // between two chunks, so that the file is transformed up to a
        // chunk's end rather than part way into one.
        if (console::SessionEndingSoon()) {
            return MidRunFailure{ReadingMessage, std::nullopt};
        }
        if (!StillExists(texts)) {
            return MidRunFailure{ReadingMessage, std::nullopt};
        }
        if (const dosfile::DosStatus status = file.ReadAt(chunk_position, chunk_buffer); !status.IsSuccess()) {
            return MidRunFailure{ReadingMessage, status};
        }

        console.MoveCursor(ProgressRow);
        console.PrintText("Processing..", Line::End);
        journal.Combine(chunk_buffer, keystream.Take(chunk_buffer.size()), chunk_position - 1);
        bytes_processed += static_cast<std::int64_t>(chunk_buffer.size());
        console.SetColours(console::Green, console::Black);
        console.MoveCursor(ProgressRow, CountColumn);
        console.PrintNumber(bytes_processed);
        console.PrintText("bytes have been processed..", Line::End);

        ShowProgressWord(console, "Writing..    ");
        if (!StillExists(texts)) {
            return MidRunFailure{WritingMessage, std::nullopt};
        }
        if (const dosfile::DosStatus status = file.WriteAt(chunk_position, chunk_buffer); !status.IsSuccess()) {
            return MidRunFailure{WritingMessage, status};
        }
        const std::int64_t written_end = chunk_position - 1 + static_cast<std::int64_t>(chunk_buffer.size());
        if (const dosfile::DosStatus status = journal.Written(file, written_end); !status.IsSuccess()) {
            return MidRunFailure{WritingMessage, status};
        }
    }
    return std::nullopt;
}

// On the row below the size line, which the rest of the screen leaves
// empty: the run goes on as it always did, but a cut would leave the file
// part way.
void ShowUnprotected(console::Console& console, dosfile::DosStatus status) {
    console.PrintText("Not protected: no journal could be made beside the file; status");
    console.PrintNumber(status.Signed(), Line::End);
}

// The blocks that a write cut short left neither old nor new: each range
// is named, the rest of the file is whole.
ExitStatus ReportTorn(console::Console& console, const dosfile::CommandTexts& texts,
                      const std::vector<TransformJournal::Range>& torn) {
    console.SetColours(console::Cyan, console::Black);
    // As many as the screen has room for; the last line counts the rest.
    constexpr std::size_t Shown = 10;
    for (std::size_t at = 0; at < std::min(torn.size(), Shown); ++at) {
        const TransformJournal::Range& range = torn[at];
        console.PrintErrorPrefix();
        console.PrintText("Bytes");
        console.PrintNumber(range.first);
        console.PrintText("to");
        console.PrintNumber(range.last);
        console.PrintText("of ");
        console.PrintText(texts.target_name);
        console.PrintText(" could not be restored.", Line::End);
    }
    if (torn.size() > Shown) {
        console.PrintErrorPrefix();
        console.PrintText("And");
        console.PrintNumber(static_cast<std::int64_t>(torn.size() - Shown));
        console.PrintText("more ranges up to byte");
        console.PrintNumber(torn.back().last);
        console.PrintText("could not be restored.", Line::End);
    }
    return console::EndProgram(ExitStatus::Failure);
}

void ShowCompletion(console::Console& console) {
    console.SetColours(console::Green, console::Black);
    console.MoveCursor(ProgressRow);
    console.PrintText(console::BlankLine(), Line::End);
    console.MoveCursor(SizeRow);
    console.PrintText(console::BlankLine(), Line::End);
    console.MoveCursor(SizeRow);
    console::ShowCompletion(console, console::Completion::AtCursor);
}

// The end of a transform whose chunks are all written: the time put back
// through the handle that wrote the file (no name is opened again for it),
// the file on the disk, the journal marked done on the disk, and only then
// the completion on the screen; the done journal goes last. A run cut short
// before the mark is finished by the same command; one cut short after it
// has a journal that can finish nothing.
ExitStatus EndTransform(console::Console& console, const dosfile::CommandTexts& texts, dosfile::PositionedFile& file,
                        TransformJournal& journal, dosfile::FileFacts& facts) {
    // A finished run puts back the time the file had before the first began.
    if (journal.StartedAs() == TransformJournal::Start::Finishing) {
        if (const dosfile::DosStatus status = journal.RestoreTime(file); !status.IsSuccess()) {
            return console::ReportError(console, {std::int64_t{status.Signed()}, " writing date and time."});
        }
    } else if (const std::optional<ExitStatus> ended =
                   dosfile::RestoreOpenFileDateTime(console, file.Handle(), facts)) {
        return *ended;
    }
    if (const dosfile::DosStatus status = file.Sync(); !status.IsSuccess()) {
        return ReportMidRunFailure(console, texts, file, MidRunFailure{WritingMessage, status}, journal);
    }
    // Everything is on the disk already: a failing close loses nothing.
    static_cast<void>(file.Close());
    if (const dosfile::DosStatus status = journal.Commit(); !status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{status.Signed()}, " closing the journal of ",
                                              texts.target_name, "; run the same command again."});
    }
    ShowCompletion(console);
    console.Flush();
    journal.Discard(console);
    if (const std::vector<TransformJournal::Range> torn = journal.TornRanges(); !torn.empty()) {
        return ReportTorn(console, texts, torn);
    }
    return console::EndCompleted(console, texts.target_name, " was completely processed");
}

}  // namespace

// Rewrites the target in place under the password in ParamText. The file
// keeps its size and its exact modification time; the same command with the
// same password restores it.
ExitStatus TransformInPlace(console::Console& console, const dosfile::CommandTexts& texts) {
    KeyTable table;
    SeedKeyTable(table, texts.param_text);

    // Held from before the time is saved until after it is put back, so
    // that another run can neither transform the file meanwhile nor save a
    // time that this run is about to replace.
    dosfile::FileLock lock;
    if (const dosfile::DosStatus status = lock.Take(texts.target_path, dosfile::LockKind::Exclusive);
        !status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{status.Signed()}, " while trying to open the file."});
    }

    dosfile::FileFacts facts;
    if (const std::optional<ExitStatus> ended = dosfile::SaveFileDateTime(console, texts.target_path, facts)) {
        return *ended;
    }
    if (const std::optional<ExitStatus> ended = dosfile::ReadFileSize(console, texts.target_path, facts)) {
        return *ended;
    }
    const std::int64_t file_size = facts.size;
    dosfile::PrintSizeLine(console, texts.target_name, file_size, "bytes long..", Line::End);
    // The chunk loop takes long on a large file; the size line is on the
    // terminal before it starts (and before an empty file's completion
    // replaces it).
    console.Flush();

    // An empty file has nothing to transform: it is neither opened for
    // writing nor re-dated.
    if (file_size == 0) {
        ShowCompletion(console);
        return console::EndProgram();
    }

    if (!StillExists(texts)) {
        return console::ReportError(console, {"Unable to write to ", texts.target_name, "."});
    }
    // The memory of the chunk loop is taken before the file is opened for
    // writing, so that running short of it leaves the file untouched.
    // Sixteen chunks to a keystream group: the threads meet once per sixteen.
    const ChunkPlan plan = ChunkPlan::For(file_size);
    KeystreamAhead keystream(table, file_size, plan.chunk_size * ChunksPerKeystreamGroup);
    std::vector<std::uint8_t> chunk_buffer(static_cast<std::size_t>(plan.chunk_size));
    dosfile::PositionedFile file;
    if (const dosfile::DosStatus status = file.Open(texts.target_path); !status.IsSuccess()) {
        return console::ReportError(console, {std::int64_t{status.Signed()}, " while trying to open the file."});
    }
    // From the journal's making until the date is back, an interrupt would
    // leave a file that is neither the old one nor the new one, or a
    // journal that tells of nothing: hold it. One that comes before the
    // first write ends the run there, with nothing changed.
    const console::InterruptHold hold;
    // A run cut short before is finished from its journal; a fresh one
    // makes its journal, on the disk before the first write.
    TransformJournal journal;
    if (const std::optional<ExitStatus> ended = journal.Prepare(console, texts, file, file_size)) {
        return *ended;
    }
    if (console::PendingInterrupt()) {
        journal.Withdraw();
        return console::EndInterruptedUnchanged(console, texts.target_name);
    }
    if (!journal.Protects()) {
        ShowUnprotected(console, journal.UnprotectedStatus());
    }

    std::optional<MidRunFailure> failure;
    try {
        failure = TransformChunks(console, texts, file, keystream, chunk_buffer, plan, file_size, journal);
    } catch (const std::bad_alloc&) {
        // Memory that runs out in the loop leaves the file part way, as
        // any failure there does.
        failure = MidRunFailure{WritingMessage, dosfile::InsufficientMemory};
    }
    if (failure) {
        return ReportMidRunFailure(console, texts, file, *failure, journal);
    }
    return EndTransform(console, texts, file, journal, facts);
}

}  // namespace cipher
