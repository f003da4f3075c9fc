// The target checks and the classification of the parameter, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "frontend/dispatch.h"
#include "tests/support/program_run.h"

namespace {

using Dispatch = testing_support::ProgramRun;

TEST_F(Dispatch, MissingFileWhateverTheParameter) {
    for (const std::string param : {"/c", "/d", "secret", "", "/xyz", "/+h"}) {
        SCOPED_TRACE(param);
        EXPECT_EQ(Run("notes.txt " + param), "RUNTIME ERROR: File Notes.txt not found.");
        EXPECT_EQ(status_, console::ExitStatus::Failure);
        EXPECT_EQ(rows_[5].substr(0, 6), "USAGE:") << "the usage screen follows";
    }
}

TEST_F(Dispatch, MissingPathAndRefusedAccess) {
    EXPECT_EQ(Run("nodir/notes.txt /c"), "RUNTIME ERROR: Path not found.");
    EXPECT_EQ(Run("C:\\notes.txt /c"), "RUNTIME ERROR: Path not found.");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(Run("pipe /c"), "RUNTIME ERROR: Access denied.");
}

TEST_F(Dispatch, ReadOnlyTargetOnlyForTheExemptKeys) {
    MakeFile("notes.txt");
    MakeReadOnly("notes.txt");
    const std::string refused = "RUNTIME ERROR: Notes.txt is marked Read-only. Use /-R option first.";
    for (const std::string param : {"/+r", "/-h", "/d", "/o", "x/c", "secret", ""}) {
        SCOPED_TRACE(param);
        EXPECT_EQ(Run("notes.txt " + param), refused);
    }
    EXPECT_EQ(Run("notes.txt /ca"), "TALVEK (tm) V2.00 Binary Data Encryption/Decryption Utility.");
    EXPECT_EQ(rows_[4], "Notes.txt's current attribute settings are:");
    EXPECT_EQ(rows_[6], "Marked Read-only.");
    Run("notes.txt /-r");
    EXPECT_EQ(rows_[4], "File Notes.txt is no longer marked Read-only.");
    EXPECT_EQ(status_, console::ExitStatus::Success);
}

TEST_F(Dispatch, DirectoryAndReadOnlyDirectory) {
    std::filesystem::create_directory(dir_.path() / "Docs");
    EXPECT_EQ(Run("Docs /c"), "RUNTIME ERROR: Docs is a Subdirectory.");
    EXPECT_EQ(Run("Docs secret"), "RUNTIME ERROR: Docs is a Subdirectory.");
    ASSERT_EQ(::chmod((dir_ / "Docs").c_str(), 0555), 0);
    EXPECT_EQ(Run("Docs /+h"), "RUNTIME ERROR: Docs is marked Read-only. Use /-R option first.");
    EXPECT_EQ(Run("Docs /ca"), "RUNTIME ERROR: Docs is a Subdirectory.");
}

TEST_F(Dispatch, ParameterRefusals) {
    MakeFile("notes.txt");
    struct Case {
        std::string param;
        std::string row;
    };
    const Case cases[] = {
        {"/c ", "RUNTIME ERROR: Selected option, /c  is unknown."},
        {"/h", "RUNTIME ERROR: Selected option, /h is unknown."},
        {"/xyz", "RUNTIME ERROR: Selected option, /xyz is unknown."},
        {"/", "RUNTIME ERROR: Selected option, / is unknown."},
        {"", "RUNTIME ERROR: {Password | Option} parameter is missing from the command line."},
        {"abcd", "RUNTIME ERROR: Entered Password, ****  is out of bounds."},
        {"ab", "RUNTIME ERROR: Entered Password, **  is out of bounds."},
        {"a", "RUNTIME ERROR: Entered Password, *  is out of bounds."},
        {"x/ca", "RUNTIME ERROR: Entered Password, ****  is out of bounds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(Run("notes.txt " + c.param), c.row);
        EXPECT_EQ(status_, console::ExitStatus::Failure);
    }
    // A refusal too long for one row continues on the next by the line-fit
    // rule, and the usage screen then scrolls its first row away.
    EXPECT_EQ(Run("notes.txt " + std::string(33, 'p')), " is out of bounds.");
    for (const std::string& row : rows_) {
        EXPECT_EQ(row.find("ppppp"), std::string::npos) << row;
    }
    EXPECT_EQ(testing_support::ReadFile(dir_ / "notes.txt"), "hello");
}

TEST_F(Dispatch, ReadOnlyMessageComesBeforeTheMissingParameter) {
    MakeFile("notes.txt");
    MakeReadOnly("notes.txt");
    EXPECT_EQ(Run("notes.txt"), "RUNTIME ERROR: Notes.txt is marked Read-only. Use /-R option first.");
}

TEST(MaskedPassword, KeepsLengthAndTheFinalBlank) {
    EXPECT_EQ(frontend::MaskedPassword("abcd "), "**** ");
    EXPECT_EQ(frontend::MaskedPassword("a b "), "*** ");
    EXPECT_EQ(frontend::MaskedPassword(""), "");
}

}  // namespace
