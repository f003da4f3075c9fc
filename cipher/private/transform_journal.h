// SPDX-License-Identifier: MIT
// The journal of one transform run: looked for beside the file, made and
// made durable before the file's first byte is written on a fresh run, or
// read and checked against the file's blocks when it tells of a run that
// was cut short, which this run then finishes.
#ifndef TALVEK_CIPHER_PRIVATE_TRANSFORM_JOURNAL_H
#define TALVEK_CIPHER_PRIVATE_TRANSFORM_JOURNAL_H

#include <cstdint>
#include <optional>
#include <span>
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

    // Finds or makes the journal. Ends the run with a report, the file
    // untouched, when a journal there cannot be used: it is no journal of
    // ours, it tells of another file, or of another password.
    [[nodiscard]] std::optional<console::ExitStatus> Prepare(console::Console& console,
                                                             const dosfile::CommandTexts& texts,
                                                             dosfile::PositionedFile& file, std::int64_t file_size);
    [[nodiscard]] Start StartedAs() const { return start_; }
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
    // Removes the journal, once the file is on the disk.
    [[nodiscard]] dosfile::DosStatus Remove();

    // The 1-based byte ranges that were cut short by the interruption and
    // match neither their old nor their new content.
    struct Range {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    [[nodiscard]] std::vector<Range> TornRanges() const;

private:
    enum class Block : std::uint8_t { Old, New, Torn };

    std::optional<console::ExitStatus> UseExisting(console::Console& console, const dosfile::CommandTexts& texts,
                                                   dosfile::PositionedFile& file, std::int64_t file_size);
    std::optional<console::ExitStatus> MakeFresh(console::Console& console, const dosfile::CommandTexts& texts,
                                                 dosfile::PositionedFile& file, std::int64_t file_size);
    dosfile::DosStatus CheckBlocks(dosfile::PositionedFile& file, const JournalKey& key, std::string_view password);

    Start start_ = Start::Unprotected;
    dosfile::DosStatus unprotected_status_;
    dosfile::SideFile journal_;
    JournalRecord record_;
    std::vector<std::int64_t> starts_;
    std::vector<Block> blocks_;
    std::int64_t file_size_ = 0;
    std::int64_t written_back_ = 0;
};

}  // namespace cipher

#endif
