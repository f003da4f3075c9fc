// SPDX-License-Identifier: MIT
// The in-place transform on real files in a temporary folder: round trips
// that restore bytes and the exact modification time, the chunk plan as the
// screen shows it, and the failure paths with faults injected through the
// system-call seam.
#include "cipher/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cipher/keystream.h"
#include "console/interrupts.h"
#include "dosfile/name_services.h"
#include "dosfile/target_pin.h"
#include "posix/system_calls.h"
#include "tests/cipher/reference_keystream.h"
#include "tests/support/other_run_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_console.h"
#include "tests/support/varied_bytes.h"

namespace {

using console::ExitStatus;
using dosfile::posix::Call;
using testing_support::OtherRunLock;
using testing_support::ReadFile;
using testing_support::Varied;
using testing_support::WriteFile;

namespace fs = std::filesystem;

constexpr std::uint8_t ProgressAttribute = 0x82;  // blinking green on black
constexpr std::uint8_t CountAttribute = 0x02;     // green on black
constexpr std::uint8_t FailureAttribute = 0x03;   // cyan on black
const std::string PartlyDone = "               File only partially processed; run the same command again.";
const std::string MovedAway = "               File only partially processed; put it back, then run again.";

// What the transform must make of bytes, by the literal reference form.
std::string Transformed(const std::string& bytes, std::string_view password) {
    cipher::KeyTable table;
    cipher_reference::ReferenceGenerator reference(table);
    reference.Seed(password);
    std::string result = bytes;
    for (char& byte : result) {
        byte =
            static_cast<char>(static_cast<std::uint8_t>(byte) ^ (static_cast<std::uint32_t>(reference.Next()) & 0xFFU));
    }
    return result;
}

// A modification time with nanoseconds that no two-second DOS stamp holds.
const fs::file_time_type OldTime =
    fs::file_time_type::clock::now() - std::chrono::hours(24 * 3000) + std::chrono::nanoseconds(123456789);

// Row 8 as the presenter saw it change: its text and the attributes of the
// word at column 1 and of the count's first digit at column 15.
struct ProgressState {
    std::string text;
    std::uint8_t word_attribute;
    std::uint8_t count_attribute;
};

class RecordingRows : public console::Presenter {
public:
    void Update(const console::Screen& screen) override {
        std::string row8 = screen.RowText(8);
        row8.erase(row8.find_last_not_of(' ') + 1);
        if (progress.empty() || progress.back().text != row8) {
            progress.push_back({row8, screen.At(8, 1).attribute, screen.At(8, 15).attribute});
        }
        std::string row5 = screen.RowText(5);
        row5.erase(row5.find_last_not_of(' ') + 1);
        if (row5s.empty() || row5s.back() != row5) {
            row5s.push_back(row5);
        }
    }
    void Flush(const console::Screen&) override {}
    void Finish(const console::Screen&) override {}

    std::vector<ProgressState> progress;
    std::vector<std::string> row5s;
};

// The count line that stands from column 14 after a word at column 1.
std::string ProgressRow(std::string word, std::optional<std::int64_t> count) {
    if (!count) {
        word.erase(word.find_last_not_of(' ') + 1);
        return word;
    }
    word.resize(13, ' ');
    return word + console::NumberText(*count) + "bytes have been processed..";
}

// The chunks of a file as the tests write them out: 'count' chunks of
// 'bytes' each, then a last one of 'last' bytes, which may be empty.
struct Chunking {
    std::int64_t bytes;
    std::int64_t count;
    std::int64_t last;
};

// Row 8 through the run, chunk by chunk.
std::vector<std::string> ExpectedProgress(const Chunking& chunking) {
    std::vector<std::int64_t> chunk_sizes(static_cast<std::size_t>(chunking.count), chunking.bytes);
    chunk_sizes.push_back(chunking.last);
    std::vector<std::string> rows;
    std::optional<std::int64_t> count;
    for (const std::int64_t chunk_bytes : chunk_sizes) {
        rows.push_back(ProgressRow("Loading..   ", count));
        rows.push_back(ProgressRow("Processing..", count));
        const std::int64_t new_count = count.value_or(0) + chunk_bytes;
        if (new_count != count) {
            rows.push_back(ProgressRow("Processing..", new_count));
        }
        count = new_count;
        rows.push_back(ProgressRow("Writing..    ", count));
    }
    return rows;
}

class TransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_directory_ = fs::current_path();
        fs::current_path(dir_.path());
        dosfile::posix::ClearFaults();
    }
    void TearDown() override {
        dosfile::posix::ClearFaults();
        fs::current_path(saved_directory_);
    }

    // A file named notes.txt with these bytes and the old time.
    // A fresh file, without the journal that a run cut short before left.
    static void MakeFile(const std::string& bytes) {
        for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
            if (entry.path().filename().string().starts_with("notes.txt.talvek-journal-")) {
                fs::remove(entry.path());
            }
        }
        WriteFile("notes.txt", bytes);
        fs::last_write_time("notes.txt", OldTime);
    }

    // One run with a fresh screen whose first four rows stand for the banner.
    ExitStatus Run(const std::string& password) {
        rows_ = std::make_unique<RecordingRows>();
        console_ = std::make_unique<console::Console>(*rows_, keys_);
        console_->PrintText("BANNER", console::Line::End);
        for (int row = 2; row <= 4; ++row) {
            console_->PrintText("", console::Line::End);
        }
        dosfile::CommandTexts texts;
        texts.command_tail = "notes.txt " + password;
        texts.target_name = "Notes.txt";
        texts.target_path = testing_support::PathText("notes.txt");
        texts.param_text = password;
        texts.option_key = password;
        // As the target checks pin it for the whole run, and the program
        // ends with the final screen.
        const dosfile::TargetPin pin(texts.target_path);
        const ExitStatus status = cipher::TransformInPlace(*console_, texts);
        static_cast<void>(console_->Finish());
        return status;
    }

    [[nodiscard]] std::string Row(int row) const {
        std::string text = console_->screen().RowText(row);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // Row 8 through the run, keeping only rows in the progress form.
    [[nodiscard]] std::vector<std::string> ProgressRows() const {
        std::vector<std::string> rows;
        for (const ProgressState& state : rows_->progress) {
            const bool word = state.text.starts_with("Loading..") || state.text.starts_with("Processing..") ||
                              state.text.starts_with("Writing..");
            const bool complete = state.text.size() <= 13 || state.text.ends_with(" bytes have been processed..");
            if (word && complete) {
                rows.push_back(state.text);
            }
        }
        return rows;
    }

    testing_support::TempDir dir_;
    fs::path saved_directory_;
    testing_support::ScriptedKeys keys_;
    std::unique_ptr<RecordingRows> rows_;
    std::unique_ptr<console::Console> console_;
};

// The chunk boundaries of the chunk rule, an empty file and a file of
// several megabytes: each round trip restores the bytes and the exact time,
// and the screen shows the size line and every chunk's progress.
TEST_F(TransformTest, RoundTripsAtTheChunkBoundaries) {
    struct Case {
        std::int64_t size;
        Chunking chunks;
    };
    const Case cases[] = {
        {0, {.bytes = 0, .count = 0, .last = 0}},
        {1, {.bytes = 1, .count = 1, .last = 0}},
        {29999, {.bytes = 29999, .count = 1, .last = 0}},
        {30000, {.bytes = 30000, .count = 1, .last = 0}},
        {30001, {.bytes = 30001, .count = 1, .last = 0}},
        {32765, {.bytes = 32765, .count = 1, .last = 0}},
        {32766, {.bytes = 30000, .count = 1, .last = 2766}},
        {59999, {.bytes = 30000, .count = 1, .last = 29999}},
        {60000, {.bytes = 30000, .count = 2, .last = 0}},
        {60001, {.bytes = 30000, .count = 2, .last = 1}},
        {90001, {.bytes = 30000, .count = 3, .last = 1}},
        {3000017, {.bytes = 30000, .count = 100, .last = 17}},
    };
    for (const Case& c : cases) {
        const std::int64_t size = c.size;
        SCOPED_TRACE(size);
        const std::string original = Varied(static_cast<std::size_t>(size));
        MakeFile(original);
        // An empty chunk is neither read nor written.
        const std::int64_t filled_chunks = (c.chunks.bytes > 0 ? c.chunks.count : 0) + (c.chunks.last > 0 ? 1 : 0);

        dosfile::posix::ClearFaults();
        ASSERT_EQ(Run("Tiger "), ExitStatus::Success);
        EXPECT_EQ(ReadFile("notes.txt"), Transformed(original, "Tiger "));
        EXPECT_EQ(fs::last_write_time("notes.txt"), OldTime);
        EXPECT_EQ(dosfile::posix::CallCount(Call::Pread), filled_chunks);
        EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite), filled_chunks);

        const std::string size_line = "File Notes.txt is " + std::to_string(size) + " bytes long..";
        EXPECT_NE(std::find(rows_->row5s.begin(), rows_->row5s.end(), size_line), rows_->row5s.end());
        EXPECT_EQ(Row(5), "Processing Complete.");
        EXPECT_EQ(Row(6), "");
        EXPECT_EQ(Row(8), "");
        EXPECT_EQ(Row(1), "BANNER");
        EXPECT_EQ(console_->screen().BellCount(), 1);
        if (size > 0) {
            EXPECT_EQ(ProgressRows(), ExpectedProgress(c.chunks));
        } else {
            EXPECT_TRUE(ProgressRows().empty());
        }
        for (const ProgressState& state : rows_->progress) {
            if (!state.text.empty()) {
                EXPECT_EQ(state.word_attribute, ProgressAttribute) << state.text;
            }
            if (state.text.ends_with(" bytes have been processed..")) {
                EXPECT_EQ(state.count_attribute, CountAttribute) << state.text;
            }
        }

        ASSERT_EQ(Run("Tiger "), ExitStatus::Success);
        EXPECT_EQ(ReadFile("notes.txt"), original);
        EXPECT_EQ(fs::last_write_time("notes.txt"), OldTime);
    }
}

TEST_F(TransformTest, OneByteShowsTheCountOneTwice) {
    MakeFile("x");
    ASSERT_EQ(Run("Tiger "), ExitStatus::Success);
    const std::vector<std::string> expected = {
        "Loading..",
        "Processing..",
        "Processing..  1 bytes have been processed..",
        "Writing..     1 bytes have been processed..",
        "Loading..     1 bytes have been processed..",
        "Processing..  1 bytes have been processed..",
        "Writing..     1 bytes have been processed..",
    };
    EXPECT_EQ(ProgressRows(), expected);
}

// Restoring needs the same password: letter case counts, trailing blanks do not.
TEST_F(TransformTest, OnlyTheSamePasswordRestores) {
    struct Case {
        const char* name;
        std::string second;
        bool restores;
    };
    const Case cases[] = {
        {"the same password", "Tiger ", true},
        {"trailing blanks added", "Tiger     ", true},
        {"other letter case", "tiger ", false},
        {"one character more", "Tigers ", false},
    };
    const std::string original = Varied(70000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFile(original);
        ASSERT_EQ(Run("Tiger "), ExitStatus::Success);
        ASSERT_EQ(Run(c.second), ExitStatus::Success);
        EXPECT_EQ(ReadFile("notes.txt") == original, c.restores);
        EXPECT_EQ(fs::last_write_time("notes.txt"), OldTime);
    }
}

TEST_F(TransformTest, WritingTheContentSetsTheArchiveBit) {
    MakeFile(Varied(100));
    const std::string path = testing_support::PathText("notes.txt");
    std::uint16_t attributes = 0;
    dosfile::DosStatus status;
    dosfile::AccessAttributes(path, dosfile::SetMode, attributes, status);
    ASSERT_TRUE(status.IsSuccess());
    ASSERT_EQ(Run("Tiger "), ExitStatus::Success);
    dosfile::AccessAttributes(path, dosfile::GetMode, attributes, status);
    ASSERT_TRUE(status.IsSuccess());
    EXPECT_EQ(attributes & dosfile::ArchiveBit, dosfile::ArchiveBit);
}

// The file disappears between chunks: moved away under another name just
// before a read or a write, so that the existence test by name fails while
// the open handle still reaches the bytes, which the test then inspects.
TEST_F(TransformTest, FileGoneBetweenChunksStopsWithThePartlyDoneReport) {
    struct Case {
        const char* name;
        std::int64_t size;
        Call call;
        int nth;
        std::string message;
        std::int64_t transformed_bytes;
    };
    const Case cases[] = {
        {"gone before the second chunk is read", 90001, Call::Pwrite, 1, "Unable to continue reading from ", 30000},
        {"gone before the empty last chunk", 60000, Call::Pwrite, 2, "Unable to continue reading from ", 60000},
        {"gone before the only chunk is written", 20000, Call::Pread, 1, "Unable to continue writting to ", 0},
        {"gone before the third chunk is written", 90001, Call::Pread, 3, "Unable to continue writting to ", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = Varied(static_cast<std::size_t>(c.size));
        MakeFile(original);
        dosfile::posix::ClearFaults();
        dosfile::posix::RunBefore(c.call, c.nth, [] { fs::rename("notes.txt", "moved.txt"); });

        EXPECT_EQ(Run("Tiger "), ExitStatus::Failure);
        EXPECT_EQ(Row(8), "RUNTIME ERROR: " + c.message + "Notes.txt.");
        EXPECT_EQ(console_->screen().At(8, 1).attribute, FailureAttribute);
        // The existence test has no status to show; the journal stays for
        // the file when it is back.
        EXPECT_EQ(Row(9), MovedAway);
        EXPECT_EQ(Row(10), "");
        EXPECT_EQ(Row(1), "BANNER");
        EXPECT_EQ(Row(5), "File Notes.txt is " + std::to_string(c.size) + " bytes long..");
        EXPECT_EQ(console_->screen().BellCount(), 1);

        const std::string expected =
            Transformed(original, "Tiger ").substr(0, static_cast<std::size_t>(c.transformed_bytes)) +
            original.substr(static_cast<std::size_t>(c.transformed_bytes));
        EXPECT_EQ(ReadFile("moved.txt"), expected);
        EXPECT_EQ(fs::last_write_time("moved.txt") == OldTime, c.transformed_bytes == 0);
        fs::remove("moved.txt");
    }
}

// A read or write that the system refuses or cuts short stops the run in
// the same form, with the status that says why.
TEST_F(TransformTest, RefusedOrShortTransferStopsWithTheStatus) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::string message;
        std::string status_line;
        std::int64_t transformed_bytes;
    };
    const Case cases[] = {
        {"read fails with an I/O error", [] { dosfile::posix::InjectError(Call::Pread, 2, EIO); },
         "Unable to continue reading from Notes.txt.", "               Status 11 returned by the system.", 30000},
        {"read comes back short", [] { dosfile::posix::InjectShortTransfer(Call::Pread, 1, 100); },
         "Unable to continue reading from Notes.txt.", "               Status 286 returned by the system.", 0},
        {"write finds the disk full", [] { dosfile::posix::InjectError(Call::Pwrite, 2, ENOSPC); },
         "Unable to continue writting to Notes.txt.", "               Status 295 returned by the system.", 30000},
        {"write goes short", [] { dosfile::posix::InjectShortTransfer(Call::Pwrite, 1, 10); },
         "Unable to continue writting to Notes.txt.", "               Status 295 returned by the system.", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = Varied(90001);
        MakeFile(original);
        dosfile::posix::ClearFaults();
        c.inject();

        EXPECT_EQ(Run("Tiger "), ExitStatus::Failure);
        EXPECT_EQ(Row(8), "RUNTIME ERROR: " + c.message);
        EXPECT_EQ(console_->screen().At(8, 1).attribute, FailureAttribute);
        EXPECT_EQ(Row(9), PartlyDone);
        EXPECT_EQ(Row(10), c.status_line);
        EXPECT_EQ(Row(1), "BANNER");
        const std::string expected =
            Transformed(original, "Tiger ").substr(0, static_cast<std::size_t>(c.transformed_bytes)) +
            original.substr(static_cast<std::size_t>(c.transformed_bytes));
        EXPECT_EQ(ReadFile("notes.txt"), expected);
    }
}

// Before the chunk loop, a file that has gone or cannot be opened is an
// ordinary error report with the usage screen, and the file is untouched.
TEST_F(TransformTest, FailureBeforeTheFirstChunkIsAnErrorReport) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::string row1;
    };
    const Case cases[] = {
        {"gone after its size was read",
         [] { dosfile::posix::RunBefore(Call::Close, 2, [] { fs::rename("notes.txt", "moved.txt"); }); },
         "RUNTIME ERROR: Unable to write to Notes.txt."},
        // Open 1 takes the lock, 2 and 3 read the date and the size.
        {"refused at the open for rewriting", [] { dosfile::posix::InjectError(Call::Open, 4, EACCES); },
         "RUNTIME ERROR:  261  while trying to open the file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = Varied(5000);
        MakeFile(original);
        dosfile::posix::ClearFaults();
        c.inject();

        EXPECT_EQ(Run("Tiger "), ExitStatus::Failure);
        EXPECT_EQ(Row(1), c.row1);
        EXPECT_EQ(Row(3), console::UsageLines()[1]);
        const std::string name = fs::exists("moved.txt") ? "moved.txt" : "notes.txt";
        EXPECT_EQ(ReadFile(name), original);
        EXPECT_EQ(fs::last_write_time(name), OldTime);
        fs::remove("moved.txt");
    }
}

// An interrupt in the middle waits until the file is completely transformed
// and dated, then ends the run as a failure with a message. The handlers are
// the process's own, so this runs in a child.
TEST_F(TransformTest, InterruptIsHeldUntilTheFileIsConsistent) {
    EXPECT_EXIT(
        {
            const std::string original = Varied(90001);
            MakeFile(original);
            if (!console::InstallInterruptHandling()) {
                std::_Exit(2);
            }
            dosfile::posix::RunBefore(Call::Pwrite, 1, [] { std::raise(SIGINT); });
            const bool failed = Run("Tiger ") == ExitStatus::Failure;
            const bool complete =
                ReadFile("notes.txt") == Transformed(original, "Tiger ") && fs::last_write_time("notes.txt") == OldTime;
            const bool reported = Row(5) == "Processing Complete." &&
                                  Row(7) == "RUNTIME ERROR: Interrupted after Notes.txt was completely processed.";
            std::exit(failed && complete && reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Another run that holds the file keeps the transform out before it reads
// anything: the file, its time and the screen below the banner stay.
TEST_F(TransformTest, AFileThatAnotherRunHoldsIsLeftAlone) {
    for (const OtherRunLock::Kind kind : {OtherRunLock::Kind::Shared, OtherRunLock::Kind::Exclusive}) {
        SCOPED_TRACE(kind == OtherRunLock::Kind::Shared ? "a reader" : "a writer");
        const std::string original = Varied(90001);
        MakeFile(original);
        const OtherRunLock other("notes.txt", kind);

        EXPECT_EQ(Run("Tiger "), ExitStatus::Failure);

        EXPECT_EQ(Row(1), "RUNTIME ERROR:  288  while trying to open the file.");
        EXPECT_EQ(Row(3), console::UsageLines()[1]);
        EXPECT_EQ(ReadFile("notes.txt"), original);
        EXPECT_EQ(fs::last_write_time("notes.txt"), OldTime);
        EXPECT_EQ(dosfile::posix::CallCount(Call::Pread), 0);
    }
}

// From before the time is saved until after it is put back, no other run
// can take the file, not even to read it.
TEST_F(TransformTest, TheLockCoversTheWholeRun) {
    MakeFile(Varied(90001));
    std::vector<bool> others_kept_out;
    const auto look = [&others_kept_out] {
        others_kept_out.push_back(!OtherRunLock::CouldTake("notes.txt", OtherRunLock::Kind::Shared));
    };
    // Open 2 saves the time; futimens puts it back.
    dosfile::posix::RunBefore(Call::Open, 2, look);
    dosfile::posix::RunBefore(Call::Pwrite, 2, look);
    dosfile::posix::RunBefore(Call::Futimens, 1, look);

    EXPECT_EQ(Run("Tiger "), ExitStatus::Success);
    EXPECT_EQ(others_kept_out, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(OtherRunLock::CouldTake("notes.txt", OtherRunLock::Kind::Exclusive));
}

// Memory that runs out in the chunk loop ends the run on row 8 like any
// failure there: the chunks before it are transformed, the rest is not.
TEST_F(TransformTest, MemoryThatRunsOutMidRunIsAFailureOnRowEight) {
    const std::string original = Varied(90001);
    MakeFile(original);
    dosfile::posix::RunBefore(Call::Pwrite, 2, [] { throw std::bad_alloc(); });

    EXPECT_EQ(Run("Tiger "), ExitStatus::Failure);

    EXPECT_EQ(Row(8), "RUNTIME ERROR: Unable to continue writting to Notes.txt.");
    EXPECT_EQ(Row(9), PartlyDone);
    EXPECT_EQ(Row(10), "               Status 264 returned by the system.");
    EXPECT_EQ(ReadFile("notes.txt"), Transformed(original, "Tiger ").substr(0, 30000) + original.substr(30000));
}

}  // namespace
