// SPDX-License-Identifier: MIT
// The target checks and the classification of the parameter, on real files.
#include "frontend/dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "maintenance/attributes.h"
#include "posix/system_calls.h"
#include "talvek_version.h"
#include "tests/support/other_run_lock.h"
#include "tests/support/program_run.h"

namespace {

using Dispatch = testing_support::ProgramRun;

struct DispatchRow {
    std::string typed;
    std::string row1;
};

// The rows of the table that the runs of the real binary read too.
std::vector<DispatchRow> DispatchRows() {
    std::ifstream table(TALVEK_DISPATCH_ROWS);
    std::vector<DispatchRow> rows;
    for (std::string line; std::getline(table, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos) {
            continue;
        }
        rows.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return rows;
}

TEST_F(Dispatch, RefusalsOfTheSharedTable) {
    MakeFile("notes.txt");
    MakeFile("locked.txt");
    MakeReadOnly("locked.txt");
    std::filesystem::create_directory(dir_.path() / "Docs");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    const std::vector<DispatchRow> rows = DispatchRows();
    ASSERT_GE(rows.size(), 30U) << "the table is read";
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(Run(row.typed), row.row1);
        EXPECT_EQ(status_, console::ExitStatus::Failure);
        EXPECT_EQ(rows_[5].substr(0, 6), "USAGE:") << "the usage screen follows";
    }
    EXPECT_EQ(testing_support::ReadFile(dir_ / "notes.txt"), "hello");
}

// The refusals of a read-only target are in the table; these keys act on one.
TEST_F(Dispatch, ReadOnlyTargetOnlyForTheExemptKeys) {
    MakeFile("notes.txt");
    MakeReadOnly("notes.txt");
    EXPECT_EQ(Run("notes.txt /ca"),
              "TALVEK (tm) V" TALVEK_SCREEN_VERSION " Binary Data Encryption/Decryption Utility.");
    EXPECT_EQ(rows_[4], "Notes.txt's current attribute settings are:");
    EXPECT_EQ(rows_[6], "Marked Read-only.");
    Run("notes.txt /-r");
    EXPECT_EQ(rows_[4], "File Notes.txt is no longer marked Read-only.");
    EXPECT_EQ(status_, console::ExitStatus::Success);
}

TEST_F(Dispatch, ReadOnlyDirectory) {
    std::filesystem::create_directory(dir_.path() / "Docs");
    ASSERT_EQ(::chmod((dir_ / "Docs").c_str(), 0555), 0);
    EXPECT_EQ(Run("Docs /+h"), "RUNTIME ERROR: Docs is marked Read-only. Use /-R option first.");
    EXPECT_EQ(Run("Docs /ca"), "RUNTIME ERROR: Docs is a Subdirectory.");
}

// A refusal too long for one row continues on the next by the line-fit
// rule, and the usage screen then scrolls its first row away.
TEST_F(Dispatch, LongPasswordRefusalNeverShowsThePassword) {
    MakeFile("notes.txt");
    EXPECT_EQ(Run("notes.txt " + std::string(33, 'p')), " is out of bounds.");
    EXPECT_EQ(status_, console::ExitStatus::Failure);
    for (const std::string& row : rows_) {
        EXPECT_EQ(row.find("ppppp"), std::string::npos) << row;
    }
    EXPECT_EQ(testing_support::ReadFile(dir_ / "notes.txt"), "hello");
}

// "/c" and "/ca" share the file with other readers; a run that writes it
// keeps them out with the sharing violation, as it keeps out other writers.
TEST_F(Dispatch, ReadersShareTheFileAndAWriterKeepsThemOut) {
    using testing_support::OtherRunLock;
    MakeFile("notes.txt");
    const std::string path = dir_ / "notes.txt";
    {
        const OtherRunLock reader(path, OtherRunLock::Kind::Shared);
        Run("notes.txt /c");
        EXPECT_EQ(rows_[4], "CRC = 196B");
        Run("notes.txt /ca");
        EXPECT_EQ(rows_[4], "Notes.txt's current attribute settings are:");
    }
    const OtherRunLock writer(path, OtherRunLock::Kind::Exclusive);
    for (const std::string param : {"/c", "/ca", "/o", "/d", "secret"}) {
        SCOPED_TRACE(param);
        const std::string expected = param == "secret" ? "RUNTIME ERROR:  288  while trying to open the file."
                                                       : "RUNTIME ERROR:  288  while trying to open Notes.txt.";
        EXPECT_EQ(Run("notes.txt " + param, {"y"}), expected);
        EXPECT_EQ(status_, console::ExitStatus::Failure);
    }
    EXPECT_EQ(testing_support::ReadFile(path), "hello");
}

// Memory that runs out before a file is changed ends the run with an error
// report, the usage screen and the failure status; the file is untouched.
TEST_F(Dispatch, MemoryThatRunsOutEndsTheRunWithAReport) {
    MakeFile("notes.txt");
    // Open 4 is the transform's open for writing.
    dosfile::posix::ClearFaults();
    dosfile::posix::RunBefore(dosfile::posix::Call::Open, 4, [] { throw std::bad_alloc(); });
    EXPECT_EQ(Run("notes.txt secret"), "RUNTIME ERROR: Insufficient memory.");
    dosfile::posix::ClearFaults();
    EXPECT_EQ(status_, console::ExitStatus::Failure);
    EXPECT_EQ(rows_[5].substr(0, 6), "USAGE:");
    EXPECT_EQ(testing_support::ReadFile(dir_ / "notes.txt"), "hello");
}

// The dispatch hands a parameter of three or four characters to the
// attribute options only when its last four are one of their keys.
TEST(IsAttributeKey, TheLastFourCharactersNameOneOfTheEight) {
    for (const char* key : {"/+A ", "/-A ", "/+H ", "/-H ", "/+R ", "/-R ", "/+S ", "/-S "}) {
        EXPECT_TRUE(maintenance::IsAttributeKey(key)) << key;
    }
    for (const char* key : {"/+X ", "/+a ", "+A ", "/+A", "/C ", "/CA ", "/D ", "", "A/+A"}) {
        EXPECT_FALSE(maintenance::IsAttributeKey(key)) << key;
    }
    EXPECT_TRUE(maintenance::IsAttributeKey("X/+A ")) << "the last four, as the key is compared";
}

TEST(MaskedPassword, KeepsLengthAndTheFinalBlank) {
    EXPECT_EQ(frontend::MaskedPassword("abcd "), "**** ");
    EXPECT_EQ(frontend::MaskedPassword("a b "), "*** ");
    EXPECT_EQ(frontend::MaskedPassword(""), "");
}

}  // namespace
