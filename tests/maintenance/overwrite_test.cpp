// SPDX-License-Identifier: MIT
// The "/o" and "/d" options on real files in a temporary folder, with keys
// scripted and faults injected through the system-call seam.
#include "maintenance/overwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/ascii_case.h"
#include "console/interrupts.h"
#include "posix/system_calls.h"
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

constexpr std::string_view Placeholder = "\xFF";
// The length of every write of a pass but the last.
constexpr std::size_t MiB = std::size_t{1} << 20;
const std::string Terminated = "Terminated by user. No processing performed on Notes.txt.";

// The command-line texts as start-up forms them for "typed option".
dosfile::CommandTexts TextsFor(const std::string& typed, const std::string& option) {
    dosfile::CommandTexts texts;
    texts.command_tail = typed + " " + option + " ";
    texts.target_name = typed;
    console::LowerAsciiText(texts.target_name);
    texts.target_name[0] = console::UpperAscii(texts.target_name[0]);
    texts.target_path = testing_support::PathText(typed);
    texts.param_text = option + " ";
    texts.option_key = texts.param_text;
    console::UpperAsciiText(texts.option_key);
    return texts;
}

bool AllOneValue(const std::string& bytes) {
    return bytes.find_first_not_of(bytes.empty() ? '\0' : bytes[0]) == std::string::npos;
}

// Every test works in its own folder as the current directory, so that a
// name without a directory part puts the placeholder there.
class OverwriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_directory_ = fs::current_path();
        fs::current_path(dir_.path());
        StartCase();
    }
    // A fresh screen with the banner's four rows above the operation's
    // output, and fresh call counts.
    void StartCase() {
        dosfile::posix::ClearFaults();
        tc_ = std::make_unique<testing_support::TestConsole>();
        for (int row = 0; row < 4; ++row) {
            tc_->console.PrintText("", console::Line::End);
        }
    }
    void TearDown() override {
        dosfile::posix::ClearFaults();
        fs::current_path(saved_directory_);
    }

    ExitStatus Run(const std::string& typed, bool overwrite_only) {
        return maintenance::RunSecureOverwrite(
            tc_->console, TextsFor(typed, overwrite_only ? "/o" : "/d"),
            overwrite_only ? maintenance::Overwrite::Only : maintenance::Overwrite::ThenDelete);
    }
    // Rows from 5 on, up to the last one written.
    std::vector<std::string> OutputRows() const {
        std::vector<std::string> rows = tc_->Rows();
        rows.erase(rows.begin(), rows.begin() + 4);
        while (!rows.empty() && rows.back().empty()) {
            rows.pop_back();
        }
        return rows;
    }
    bool ScreenShows(const std::string& text) const {
        for (const std::string& row : tc_->Rows()) {
            if (row.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The size line in place of the dialog, the three passes, then the ending.
    static std::vector<std::string> CompletedRows(std::size_t size, const std::vector<std::string>& ending) {
        std::vector<std::string> rows = {"File Notes.txt is " + std::to_string(size) + " bytes long..",
                                         "",
                                         "PASS 1",
                                         "Processing..",
                                         "",
                                         "PASS 2",
                                         "Processing..",
                                         "",
                                         "PASS 3",
                                         "Processing.."};
        rows.insert(rows.end(), ending.begin(), ending.end());
        return rows;
    }

    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::TestConsole> tc_;
    fs::path saved_directory_;
};

// A pass makes no screen call of its own: its line must be on the terminal
// by the time the pass writes, however long the pass takes.
TEST_F(OverwriteTest, EachPassIsOnTheTerminalWhileItRuns) {
    WriteFile("notes.txt", Varied(100));
    testing_support::TerminalRecorder terminal;
    testing_support::ScriptedKeys keys;
    keys.Add("y");
    console::Console console(terminal, keys);
    std::vector<std::string> seen(3);
    for (int pass = 1; pass <= 3; ++pass) {
        dosfile::posix::RunBefore(Call::Pwrite, pass, [&terminal, &seen, pass] {
            seen[static_cast<std::size_t>(pass - 1)] = terminal.Received();
        });
    }
    ASSERT_EQ(maintenance::RunSecureOverwrite(console, TextsFor("notes.txt", "/o"), maintenance::Overwrite::Only),
              ExitStatus::Success);
    static_cast<void>(console.Finish());
    for (int pass = 1; pass <= 3; ++pass) {
        const std::string& shown = seen[static_cast<std::size_t>(pass - 1)];
        std::size_t processing = 0;
        for (std::size_t at = shown.find("Processing.."); at != std::string::npos;
             at = shown.find("Processing..", at + 1)) {
            ++processing;
        }
        EXPECT_EQ(processing, static_cast<std::size_t>(pass)) << "pass " << pass << ": " << shown;
        EXPECT_NE(shown.find("PASS\x1b[" + std::to_string(3 * pass) + ";6H" + std::to_string(pass)), std::string::npos)
            << "pass " << pass << ": " << shown;
    }
}

TEST_F(OverwriteTest, AnythingButYesLeavesTheFileAndItsTimeUntouched) {
    struct Case {
        const char* label;
        std::vector<std::string> keys;
        int bells;
    };
    const Case cases[] = {
        {"n", {"n"}, 1},
        {"N", {"N"}, 1},
        {"end of input", {}, 1},
        {"wrong keys, then n", {"x", "1", "n"}, 3},
        {"extended key ending in n", {std::string("\0n", 2)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StartCase();
        const std::string content = Varied(5000);
        WriteFile("notes.txt", content);
        const auto old_time = fs::last_write_time("notes.txt") - std::chrono::hours(24 * 400);
        fs::last_write_time("notes.txt", old_time);
        for (const std::string& key : c.keys) {
            tc_->keys.Add(key);
        }

        EXPECT_EQ(Run("notes.txt", false), ExitStatus::Success);

        EXPECT_EQ(ReadFile("notes.txt"), content);
        EXPECT_EQ(fs::last_write_time("notes.txt"), old_time);
        EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite), 0);
        const std::vector<std::string> expected = {"File Notes.txt will be overwritten then deleted.",
                                                   "The data will not be recoverable by any method.",
                                                   "",
                                                   "Confirm this action [(Y)es/(N)o]?",
                                                   "",
                                                   Terminated};
        EXPECT_EQ(OutputRows(), expected);
        EXPECT_EQ(tc_->screen().BellCount(), c.bells);
    }
}

TEST_F(OverwriteTest, OtherKeysBeforeYesRingTheBellWithoutRepeatingThePrompt) {
    WriteFile("notes.txt", Varied(60000));
    // "\0\x3b" is F1: two characters, so two wrong answers.
    for (const std::string& key : {std::string("x"), std::string("\0\x3b", 2), std::string(" "), std::string("y")}) {
        tc_->keys.Add(key);
    }

    EXPECT_EQ(Run("notes.txt", true), ExitStatus::Success);

    // Four wrong characters, then the bell of the completion.
    EXPECT_EQ(tc_->screen().BellCount(), 5);
    // A repeated prompt would shift every row below the size line.
    EXPECT_EQ(OutputRows(),
              CompletedRows(60000, {"", "Notes.txt has been overwritten only.", "", "Processing Complete."}));
}

TEST_F(OverwriteTest, OverwriteOnlyKeepsNameAndLengthAndLeavesOneValue) {
    struct Case {
        std::size_t size;
        int writes_per_pass;
    };
    // Writes of 1 MiB, a whole number of the test folder's file system
    // blocks, the last one holding the rest; an empty file writes nothing.
    const Case cases[] = {{0, 0}, {1, 1}, {32766, 1}, {90001, 1}, {MiB, 1}, {MiB + 1, 2}, {3 * MiB + 5000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StartCase();
        WriteFile("notes.txt", Varied(c.size));
        tc_->keys.Add("Y");

        EXPECT_EQ(Run("notes.txt", true), ExitStatus::Success);

        const std::string after = ReadFile("notes.txt");
        EXPECT_EQ(after.size(), c.size);
        EXPECT_TRUE(AllOneValue(after));
        EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite), 3 * c.writes_per_pass);
        EXPECT_EQ(dosfile::posix::CallCount(Call::Fsync), 3);
        EXPECT_TRUE(ScreenShows("Notes.txt has been overwritten only."));
        EXPECT_TRUE(ScreenShows("File Notes.txt is " + std::to_string(c.size) + " bytes long.."));
    }
}

TEST(PassWriteSizeTest, IsTheMostWholeBlocksUpTo1MiB) {
    struct Case {
        std::int64_t block_size;
        std::int64_t write_size;
    };
    const Case cases[] = {
        {4096, 1048576},
        {65536, 1048576},
        {3000, 1047000},
        // A block larger than 1 MiB is written whole.
        {2097152, 2097152},
        // Unknown, or too large to fill a buffer with: the usual page.
        {0, 1048576},
        {-1, 1048576},
        {std::int64_t{1} << 30, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block_size);
        EXPECT_EQ(maintenance::PassWriteSize(c.block_size), c.write_size);
    }
}

TEST_F(OverwriteTest, EachPassIsSyncedBeforeTheNextOneWrites) {
    // Two writes a pass.
    const std::size_t size = MiB + 60000;
    WriteFile("notes.txt", Varied(size));
    tc_->keys.Add("y");
    std::vector<int> syncs_before_write;
    for (int write = 1; write <= 6; ++write) {
        dosfile::posix::RunBefore(Call::Pwrite, write, [&syncs_before_write] {
            syncs_before_write.push_back(dosfile::posix::CallCount(Call::Fsync));
        });
    }
    std::vector<std::string> synced_content;
    for (int sync = 1; sync <= 3; ++sync) {
        dosfile::posix::RunBefore(Call::Fsync, sync,
                                  [&synced_content] { synced_content.push_back(ReadFile("notes.txt")); });
    }

    EXPECT_EQ(Run("notes.txt", true), ExitStatus::Success);

    // The counts are taken inside the call count, so the nth fsync shows n - 1.
    EXPECT_EQ(syncs_before_write, (std::vector<int>{0, 0, 1, 1, 2, 2}));
    ASSERT_EQ(synced_content.size(), 3U);
    EXPECT_EQ(synced_content[0], std::string(size, '1'));
    EXPECT_EQ(synced_content[1], std::string(size, '0'));
    EXPECT_TRUE(AllOneValue(synced_content[2]));
    EXPECT_EQ(ReadFile("notes.txt"), synced_content[2]);
}

TEST_F(OverwriteTest, DeleteRemovesTheFileAndLeavesNoPlaceholder) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{60000}}) {
        SCOPED_TRACE(size);
        StartCase();
        WriteFile("notes.txt", Varied(size));
        tc_->keys.Add("y");

        EXPECT_EQ(Run("notes.txt", false), ExitStatus::Success);

        EXPECT_TRUE(fs::is_empty(dir_.path()));
        // The target, then the placeholder.
        EXPECT_EQ(dosfile::posix::CallCount(Call::Unlink), 2);
    }
    EXPECT_EQ(OutputRows(),
              CompletedRows(60000, {"", "Deleting Notes.txt.", "", "Notes.txt deleted.", "", "Processing Complete."}));
}

TEST_F(OverwriteTest, AnExistingFileWithThePlaceholderNameIsNeverTouched) {
    WriteFile("notes.txt", Varied(100));
    WriteFile(std::string(Placeholder), "someone else's");
    const auto old_time = fs::last_write_time(std::string(Placeholder)) - std::chrono::hours(24 * 400);
    fs::last_write_time(std::string(Placeholder), old_time);
    tc_->keys.Add("y");

    EXPECT_EQ(Run("notes.txt", false), ExitStatus::Success);

    EXPECT_FALSE(fs::exists("notes.txt"));
    EXPECT_EQ(ReadFile(std::string(Placeholder)), "someone else's");
    EXPECT_EQ(fs::last_write_time(std::string(Placeholder)), old_time);
    EXPECT_EQ(dosfile::posix::CallCount(Call::Unlink), 1);
    EXPECT_TRUE(ScreenShows("Deleting Notes.txt."));
    EXPECT_TRUE(ScreenShows("Notes.txt deleted."));
}

TEST_F(OverwriteTest, ThePlaceholderIsMadeInTheTargetsDirectory) {
    for (const char* typed : {"sub/notes.txt", "sub\\notes.txt", "sub/deeper\\notes.txt"}) {
        SCOPED_TRACE(typed);
        StartCase();
        std::string directory = fs::path(std::string(typed)).string();
        std::replace(directory.begin(), directory.end(), '\\', '/');
        directory = fs::path(directory).parent_path().string();
        fs::create_directories(directory);
        WriteFile(directory + "/notes.txt", Varied(10));
        tc_->keys.Add("y");
        bool placeholder_beside_target = false;
        bool placeholder_here = true;
        bool placeholder_dated_zero = false;
        dosfile::posix::RunBefore(Call::Unlink, 2, [&] {
            const std::string beside = directory + "/" + std::string(Placeholder);
            placeholder_beside_target = fs::exists(beside);
            placeholder_here = fs::exists(std::string(Placeholder));
            // The zero date word (month 0, day 0, 1980) lies before 2 January 1980.
            placeholder_dated_zero =
                placeholder_beside_target && std::chrono::file_clock::to_sys(fs::last_write_time(beside)) <
                                                 std::chrono::sys_days{std::chrono::year{1980} / 1 / 2};
        });

        EXPECT_EQ(Run(typed, false), ExitStatus::Success);

        EXPECT_TRUE(placeholder_beside_target);
        EXPECT_TRUE(placeholder_dated_zero);
        EXPECT_FALSE(placeholder_here);
        EXPECT_TRUE(fs::is_empty(directory));
        EXPECT_FALSE(fs::exists(std::string(Placeholder)));
    }
}

TEST_F(OverwriteTest, AFileRemovedBetweenPassesIsReported) {
    WriteFile("notes.txt", Varied(100));
    tc_->keys.Add("y");
    dosfile::posix::RunBefore(Call::Fsync, 1, [] { fs::remove("notes.txt"); });

    EXPECT_EQ(Run("notes.txt", false), ExitStatus::Failure);

    EXPECT_EQ(tc_->Row(1), "RUNTIME ERROR: Unable to write to Notes.txt.");
    EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite), 1);
    EXPECT_FALSE(ScreenShows("Processing Complete."));
}

// Removes the target while the question waits, then answers "y".
class RemovingKeys : public console::KeySource {
public:
    explicit RemovingKeys(std::string path) : path_(std::move(path)) {}
    console::KeyRead NextKey() override {
        fs::remove(path_);
        return "y";
    }

private:
    std::string path_;
};

TEST_F(OverwriteTest, AFileRemovedWhileTheQuestionWaitsIsNotMadeAgain) {
    WriteFile("notes.txt", Varied(100));
    testing_support::RecordingPresenter presenter;
    RemovingKeys keys("notes.txt");
    console::Console console(presenter, keys);

    EXPECT_EQ(maintenance::RunSecureOverwrite(console, TextsFor("notes.txt", "/o"), maintenance::Overwrite::Only),
              ExitStatus::Failure);

    EXPECT_FALSE(fs::exists("notes.txt"));
    EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite), 0);
    std::string row_one = console.screen().RowText(1);
    row_one.erase(row_one.find_last_not_of(' ') + 1);
    EXPECT_EQ(row_one, "RUNTIME ERROR: Unable to write to Notes.txt.");
}

TEST_F(OverwriteTest, RefusedWritesSyncsAndDeletionsEndWithAReport) {
    struct Case {
        const char* label;
        Call call;
        int errno_value;
        bool short_write;
        bool overwrite_only;
        std::string row_one;
    };
    const Case cases[] = {
        {"disk full", Call::Pwrite, ENOSPC, false, true, "RUNTIME ERROR:  295  while overwriting Notes.txt."},
        {"short write", Call::Pwrite, 0, true, true, "RUNTIME ERROR:  295  while overwriting Notes.txt."},
        {"sync fails", Call::Fsync, EIO, false, true, "RUNTIME ERROR:  10  while forcing Notes.txt to the disk."},
        {"delete refused", Call::Unlink, EACCES, false, false, "RUNTIME ERROR:  261  while deleting Notes.txt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StartCase();
        WriteFile("notes.txt", Varied(60000));
        tc_->keys.Add("y");
        if (c.short_write) {
            dosfile::posix::InjectShortTransfer(c.call, 1, 100);
        } else {
            dosfile::posix::InjectError(c.call, 1, c.errno_value);
        }

        EXPECT_EQ(Run("notes.txt", c.overwrite_only), ExitStatus::Failure);

        EXPECT_EQ(tc_->Row(1), c.row_one);
        EXPECT_TRUE(fs::exists("notes.txt"));
        EXPECT_FALSE(ScreenShows("Processing Complete."));
        EXPECT_FALSE(ScreenShows("Notes.txt deleted."));
        EXPECT_FALSE(ScreenShows("Notes.txt has been overwritten only."));
    }
}

// An interrupt during a pass is held until the pass is written and synced,
// then ends the run before the next pass and before any deletion. The
// record of a signal lasts for the process, so this runs in a child.
TEST_F(OverwriteTest, AnInterruptEndsTheRunOnlyAfterThePassIsOnTheDisk) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            // Two writes a pass: the signal comes before the first.
            WriteFile("notes.txt", Varied(MiB + 60000));
            tc_->keys.Add("y");
            if (!console::InstallInterruptHandling()) {
                std::_Exit(2);
            }
            dosfile::posix::RunBefore(Call::Pwrite, 1, [] { std::raise(SIGINT); });
            const bool ended_as_failure = Run("notes.txt", false) == ExitStatus::Failure;
            const bool pass_one_complete = ReadFile("notes.txt") == std::string(MiB + 60000, '1');
            const bool synced_then_stopped = dosfile::posix::CallCount(Call::Fsync) == 1 &&
                                             dosfile::posix::CallCount(Call::Pwrite) == 2 &&
                                             dosfile::posix::CallCount(Call::Unlink) == 0;
            const bool reported = ScreenShows("RUNTIME ERROR: Interrupted after pass 1 of 3 on Notes.txt.") &&
                                  ScreenShows("The file has not been deleted.");
            std::exit(ended_as_failure && pass_one_complete && synced_then_stopped && reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Another run that holds the file, reading or writing it, keeps both
// options out before the question: nothing is asked, written or deleted.
TEST_F(OverwriteTest, AFileThatAnotherRunHoldsIsRefusedBeforeTheQuestion) {
    for (const bool overwrite_only : {true, false}) {
        for (const OtherRunLock::Kind kind : {OtherRunLock::Kind::Shared, OtherRunLock::Kind::Exclusive}) {
            SCOPED_TRACE(std::string(overwrite_only ? "/o" : "/d") +
                         (kind == OtherRunLock::Kind::Shared ? " after a reader" : " after a writer"));
            StartCase();
            const std::string content = Varied(60000);
            WriteFile("notes.txt", content);
            tc_->keys.Add("y");
            const OtherRunLock other("notes.txt", kind);

            EXPECT_EQ(Run("notes.txt", overwrite_only), ExitStatus::Failure);

            EXPECT_EQ(tc_->Row(1), "RUNTIME ERROR:  288  while trying to open Notes.txt.");
            EXPECT_EQ(tc_->keys.NextKey().key(), "y");
            EXPECT_EQ(ReadFile("notes.txt"), content);
            EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite) + dosfile::posix::CallCount(Call::Unlink), 0);
        }
    }
}

// The lock is held from before the question to the end of the run.
TEST_F(OverwriteTest, TheLockIsHeldThroughThePassesAndTheDeletion) {
    WriteFile("notes.txt", Varied(60000));
    tc_->keys.Add("y");
    std::vector<bool> others_kept_out;
    const auto look = [&others_kept_out] {
        others_kept_out.push_back(!OtherRunLock::CouldTake("notes.txt", OtherRunLock::Kind::Shared));
    };
    dosfile::posix::RunBefore(Call::Pwrite, 1, look);
    dosfile::posix::RunBefore(Call::Fsync, 3, look);
    dosfile::posix::RunBefore(Call::Unlink, 1, look);

    EXPECT_EQ(Run("notes.txt", false), ExitStatus::Success);
    EXPECT_EQ(others_kept_out, (std::vector<bool>{true, true, true}));
}

// "/d" would overwrite what the other names show and delete only one of
// them: it is refused before the question and nothing changes. "/o" is
// what the user asked for there: the content, under every name.
TEST_F(OverwriteTest, DeleteRefusesAFileWithOtherNamesAndOverwriteGoesAhead) {
    const std::string content = Varied(60000);
    WriteFile("notes.txt", content);
    fs::create_hard_link("notes.txt", "other name.txt");
    tc_->keys.Add("y");

    EXPECT_EQ(Run("notes.txt", false), ExitStatus::Failure);

    EXPECT_EQ(tc_->Row(1), "RUNTIME ERROR: Notes.txt has other names (hard links). Nothing was changed.");
    EXPECT_EQ(tc_->Row(3), console::UsageLines()[1]);
    EXPECT_EQ(tc_->keys.NextKey().key(), "y");
    EXPECT_EQ(ReadFile("notes.txt"), content);
    EXPECT_EQ(ReadFile("other name.txt"), content);
    EXPECT_EQ(dosfile::posix::CallCount(Call::Pwrite) + dosfile::posix::CallCount(Call::Unlink), 0);

    StartCase();
    tc_->keys.Add("y");
    EXPECT_EQ(Run("notes.txt", true), ExitStatus::Success);
    EXPECT_TRUE(AllOneValue(ReadFile("other name.txt")));
    EXPECT_EQ(ReadFile("notes.txt"), ReadFile("other name.txt"));
    EXPECT_EQ(fs::hard_link_count("notes.txt"), 2U);
}

// Memory that runs out in a pass ends the run as a failed write there
// does: the passes before it stay, nothing is deleted.
TEST_F(OverwriteTest, MemoryThatRunsOutInAPassIsReported) {
    const std::string content = Varied(60000);
    WriteFile("notes.txt", content);
    tc_->keys.Add("y");
    // One write a pass: write 2 is pass 2's.
    dosfile::posix::RunBefore(Call::Pwrite, 2, [] { throw std::bad_alloc(); });

    EXPECT_EQ(Run("notes.txt", false), ExitStatus::Failure);

    EXPECT_EQ(tc_->Row(1), "RUNTIME ERROR:  264  while overwriting Notes.txt.");
    EXPECT_EQ(ReadFile("notes.txt"), std::string(60000, '1'));
}

}  // namespace
