// SPDX-License-Identifier: MIT
// The routines that save and restore the target's date and time and read
// its size, with the reports they end a run with.
#include "dosfile/file_info.h"

#include <cerrno>
#include <filesystem>

#include "console/ending.h"
#include "private/host.h"
#include "tests/dosfile/dosfile_fixture.h"
#include "tests/support/test_console.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::FileFacts;
namespace posix = dosfile::posix;
using Routine = std::optional<console::ExitStatus> (*)(console::Console&, const std::string&, FileFacts&);

// Calls the three routines with a console, a file name and a FileFacts that carries the results
// and, between save and restore, the stamp. Success is an empty optional and leaves the console
// alone, while a failure is an exit status with a report on the screen and the failing status in
// the facts. Each routine opens and closes the file itself, so the tests can change the file
// between calls and check afterwards that the handle is gone.
class FileInfoTest : public DosFileTest {
protected:
    // The handle a routine used must be closed again, also after a failure.
    void ExpectClosed(const FileFacts& facts) {
        // Closing the number once more must be refused as invalid. If the routine had left it
        // open, this close would succeed and the comparison would fail.
        EXPECT_EQ(dosfile::host::Close(facts.handle), dosfile::HostResult::Refused(dosfile::DosError::InvalidHandle));
    }

    testing_support::TestConsole console_;
};

// Row 1 holds the message and row 3 the second usage line, which places the usage text from row 2
// on.
void ExpectReport(const testing_support::TestConsole& console, const std::string& first_row) {
    EXPECT_EQ(console.Row(1), first_row);
    EXPECT_EQ(console.Row(3), console::UsageLines()[1]);
}

TEST_F(FileInfoTest, VanishedTargetIsReportedByEveryRoutine) {
    for (const Routine routine :
         {Routine{dosfile::SaveFileDateTime}, Routine{dosfile::RestoreFileDateTime}, Routine{dosfile::ReadFileSize}}) {
        // A new console for each routine, so that row 1 cannot show the report of the one before.
        testing_support::TestConsole console;
        FileFacts facts;
        EXPECT_EQ(routine(console.console, Name("vanished.txt"), facts), console::ExitStatus::Failure);
        // The number is the whole status word in decimal: 258 is 0x0102, file not found.
        ExpectReport(console, "RUNTIME ERROR:  258  while trying to open the file.");
        EXPECT_EQ(facts.status, dosfile::FileNotFound);
    }
}

TEST_F(FileInfoTest, SaveAndRestoreKeepTheStamp) {
    const std::string name = MakeFile("letter.txt", "Dear");
    StampLocal(Path("letter.txt"), 1988, 7, 4, 14, 32, 8, 250'000'000);
    FileFacts facts;
    EXPECT_EQ(dosfile::SaveFileDateTime(console_.console, name, facts), std::nullopt);
    EXPECT_EQ(facts.date_text, "07/04/88");
    EXPECT_EQ(facts.time_text, "14:32:08");
    EXPECT_EQ(facts.status, DosStatus::Success());
    ExpectClosed(facts);

    // Rewriting the file gives it the current time, so the restore has something to undo.
    testing_support::WriteFile(Path("letter.txt"), "Sir");
    EXPECT_EQ(dosfile::RestoreFileDateTime(console_.console, name, facts), std::nullopt);
    EXPECT_EQ(ModifiedTime(Path("letter.txt")).tv_sec, LocalMoment(1988, 7, 4, 14, 32, 8));
    // The time text ends at whole seconds, so the quarter second has to come back by way of the
    // facts, not the text.
    EXPECT_EQ(ModifiedTime(Path("letter.txt")).tv_nsec, 250'000'000);
    ExpectClosed(facts);
    EXPECT_EQ(console_.Row(1), "");
}

TEST_F(FileInfoTest, PlaceholderStampOfZeroWords) {
    const std::string name = MakeFile("\xFF");
    FileFacts facts;
    // Month 0 and day 0 are accepted and come out as January 1. The second 1 comes out as 0,
    // because DOS keeps time in steps of two seconds.
    facts.date_text = "00-00-80";
    facts.time_text = "00:00:01";
    EXPECT_EQ(dosfile::RestoreFileDateTime(console_.console, name, facts), std::nullopt);
    EXPECT_EQ(ModifiedTime(Path("\xFF")).tv_sec, LocalMoment(1980, 1, 1, 0, 0, 0));
}

TEST_F(FileInfoTest, ReadFileSize) {
    // An empty file, and 65,537 bytes, which is one more than 16 bits can count up to and would
    // come out as 1 if cut to them.
    for (const std::size_t size : {std::size_t{0}, std::size_t{65'537}}) {
        SCOPED_TRACE(size);
        const std::string name = MakeFile("sized.bin", std::string(size, 'q'));
        FileFacts facts;
        // A preset that no file can have, so the 0 of the empty file must have been written by the
        // routine.
        facts.size = -5;
        EXPECT_EQ(dosfile::ReadFileSize(console_.console, name, facts), std::nullopt);
        EXPECT_EQ(facts.size, static_cast<std::int64_t>(size));
        ExpectClosed(facts);
    }
}

// Sizes beyond 32 bits are whole, and the report's number shows them.
TEST_F(FileInfoTest, ReadFileSizeBeyondFourGigabytes) {
    const std::string name = MakeFile("sparse.bin");
    // That is 5,368,709,123 bytes; cut to 32 bits it would read 1,073,741,827. Resizing only sets
    // the length, so no such amount of data is written.
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 3;
    std::filesystem::resize_file(Path("sparse.bin"), size);
    FileFacts facts;
    EXPECT_EQ(dosfile::ReadFileSize(console_.console, name, facts), std::nullopt);
    EXPECT_EQ(facts.size, static_cast<std::int64_t>(size));
}

// Each failure after the open prints its number and message on one line,
// then the usage screen; the status stays the failing one.
TEST_F(FileInfoTest, FailureMessagesWithTheNumber) {
    struct Case {
        const char* label;
        Routine routine;
        posix::Call call;
        int nth;
        int errno_value;
        const char* first_row;
        std::uint16_t status;
    };
    // The number in each message is the status word in decimal: 261 is 0x0105, 255 is 0x00FF and
    // 11 is 0x000B. The nth column picks which call of the kind fails, so the two Lseek rows
    // separate finding the size from going back to the start.
    const Case cases[] = {
        {"open refused", dosfile::SaveFileDateTime, posix::Call::Open, 1, EACCES,
         "RUNTIME ERROR:  261  while trying to open the file.", 0x0105},
        {"open of a read-only file system", dosfile::RestoreFileDateTime, posix::Call::Open, 1, EROFS,
         "RUNTIME ERROR:  255  while trying to open the file.", 0x00FF},
        {"date read fault", dosfile::SaveFileDateTime, posix::Call::Fstat, 3, EIO,
         "RUNTIME ERROR:  11  while getting date and time.", 0x000B},
        {"date on a read-only file system", dosfile::RestoreFileDateTime, posix::Call::Futimens, 1, EROFS,
         "RUNTIME ERROR:  255  writing date and time.", 0x00FF},
        {"date not allowed", dosfile::RestoreFileDateTime, posix::Call::Futimens, 1, EPERM,
         "RUNTIME ERROR:  261  writing date and time.", 0x0105},
        {"size read fault", dosfile::ReadFileSize, posix::Call::Lseek, 1, EIO,
         "RUNTIME ERROR:  11  while getting file size.", 0x000B},
        {"rewind not ready", dosfile::ReadFileSize, posix::Call::Lseek, 2, ENXIO,
         "RUNTIME ERROR:  2  while getting file size.", 0x0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = MakeFile("target.txt", "abc");
        // Cleared after the file is made, so that nth counts only the calls of the routine.
        posix::ClearFaults();
        posix::InjectError(c.call, c.nth, c.errno_value);
        testing_support::TestConsole console;
        FileFacts facts;
        EXPECT_EQ(c.routine(console.console, name, facts), console::ExitStatus::Failure);
        ExpectReport(console, c.first_row);
        EXPECT_EQ(facts.status.Word(), c.status);
        // When the open itself fails there is no handle whose closing could be checked.
        if (c.call != posix::Call::Open) {
            ExpectClosed(facts);
        }
    }
}

TEST_F(FileInfoTest, ShortDateTextIsReportedAsSetFailure) {
    const std::string name = MakeFile("target.txt");
    FileFacts facts;
    // Six characters where the saved form "07/04/88" has eight. The open succeeds, then the date
    // service refuses the text with argument code 2, and that is the number in the report.
    facts.date_text = "1/2/88";
    EXPECT_EQ(dosfile::RestoreFileDateTime(console_.console, name, facts), console::ExitStatus::Failure);
    ExpectReport(console_, "RUNTIME ERROR:  2  writing date and time.");
}

}  // namespace
}  // namespace dosfile_test
