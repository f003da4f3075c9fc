// SPDX-License-Identifier: MIT
// The journal of one transform run. A fresh run writes it under a name
// nobody can foresee, forces it to the disk and only then gives it its
// written name, before the file's first byte is written; at the end, once
// the file is on the disk, the run writes the journal's done mark (on the
// disk too) before the screen says so, and removes it after. A later run
// finishes the one run whose open journal it finds, if that journal is the
// runner's own, private, the very file that run made (no copy), and tells
// of this file and this password; it refuses, with nothing changed,
// whatever it cannot trust.
#ifndef TALVEK_CIPHER_PRIVATE_TRANSFORM_JOURNAL_H
#define TALVEK_CIPHER_PRIVATE_TRANSFORM_JOURNAL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/journal.h"
#include "console/console.h"
#include "console/ending.h"
#include "dosfile/command_texts.h"
#include "dosfile/dos_status.h"
#include "dosfile/positioned_file.h"
#include "dosfile/side_file.h"

namespace cipher {

class TransformJournal {
public:
    enum class Start : std::uint8_t { Fresh, Finishing, Unprotected };

    // Finds the journal of a run to finish, or makes a fresh one. Ends the
    // run with a report, the file untouched, when a journal there cannot
    // be trusted or tells of another file or password, when another user
    // who may write the file left one, when the file is already what its
    // last run made of it, or when an interrupt came while the file was
    // read.
    [[nodiscard]] std::optional<console::ExitStatus> Prepare(console::Console& console,
                                                             const dosfile::CommandTexts& texts,
                                                             dosfile::PositionedFile& file, std::int64_t file_size);
    [[nodiscard]] Start StartedAs() const { return start_; }
    [[nodiscard]] bool Protects() const { return start_ != Start::Unprotected; }
    // Why no journal could be made, for an unprotected run.
    [[nodiscard]] dosfile::DosStatus UnprotectedStatus() const { return unprotected_status_; }

    // Combines a chunk at this 0-based offset with its keystream: all of
    // it on a fresh run, only the blocks still old when finishing one.
    void Combine(std::span<std::uint8_t> chunk, std::span<const std::uint8_t> keystream, std::int64_t offset) const;
    // After each chunk's write: the writeback of every finished window
    // starts at once, so that the sync at the end overlaps the transform
    // (with a journal or without, the file is synced at the end).
    [[nodiscard]] dosfile::DosStatus Written(dosfile::PositionedFile& file, std::int64_t end_offset);
    // Puts the file's time back: the one saved when the first run began.
    [[nodiscard]] dosfile::DosStatus RestoreTime(dosfile::PositionedFile& file) const;
    // Once the file is on the disk: the journal's done mark, on the disk
    // too, so that no later run can take it for one to finish.
    [[nodiscard]] dosfile::DosStatus Commit();
    // Once the final screen, which says that the run is complete, is out:
    // the journal marked so, and removed. A screen that could not be shown
    // leaves it done, so that the next run says that this one completed.
    void Discard(console::Console& console);
    // For a run stopped before its first write: a journal that this run
    // made goes; one that it was to finish stays.
    void Withdraw();
    // For a file deleted while it was in hand: nothing is left to finish.
    void Abandon();

    // The 1-based byte ranges that were cut short by the interruption and
    // match neither their old nor their new content.
    struct Range {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    [[nodiscard]] std::vector<Range> TornRanges() const;

private:
    enum class Block : std::uint8_t { Old, New, Torn };
    // A journal of the runner's beside the file, read.
    struct Loaded;

    std::optional<console::ExitStatus> Load(console::Console& console, const dosfile::CommandTexts& texts,
                                            const dosfile::SideEntry& entry, Loaded& loaded);
    std::optional<console::ExitStatus> Finish(console::Console& console, const dosfile::CommandTexts& texts,
                                              dosfile::PositionedFile& file);
    std::optional<console::ExitStatus> Reread(console::Console& console, const dosfile::CommandTexts& texts,
                                              dosfile::PositionedFile& file, Loaded& done);
    std::optional<console::ExitStatus> MakeFresh(console::Console& console, const dosfile::CommandTexts& texts,
                                                 dosfile::PositionedFile& file);
    // Whether a journal is the very file its run made, of this file and
    // this password; the blocks' states too, when it is.
    enum class Verdict : std::uint8_t { Usable, Copy, OtherFile, OtherPassword };
    [[nodiscard]] Verdict Check(dosfile::SideFile& side, const JournalRecord& record, dosfile::PositionedFile& file,
                                std::string_view password, dosfile::DosStatus& status);
    dosfile::DosStatus CheckBlocks(dosfile::PositionedFile& file, const JournalKey& key, std::string_view password,
                                   const JournalRecord& record);
    std::optional<console::ExitStatus> GoUnprotected(dosfile::DosStatus status);

    Start start_ = Start::Unprotected;
    dosfile::DosStatus unprotected_status_;
    // Shared with the work that removes it once the final screen is out.
    std::shared_ptr<dosfile::SideFile> journal_ = std::make_shared<dosfile::SideFile>();
    JournalRecord record_;
    std::vector<std::int64_t> starts_;
    std::vector<Block> blocks_;
    std::int64_t file_size_ = 0;
    std::int64_t written_back_ = 0;
    bool interrupted_ = false;
};

}  // namespace cipher

#endif
