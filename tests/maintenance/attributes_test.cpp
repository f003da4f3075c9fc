// SPDX-License-Identifier: MIT
// The "/ca" report and the attribute changes, on real files: what the
// extended attribute and the permission bits hold afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "posix/system_calls.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs command lines on files in a temporary directory and compares what they leave behind: the
// screen rows, the bell count, the exit status, the user.DOSATTRIB record and the permission bits.
// A test makes a file, usually plants a record with SetDosAttrib, calls Run and then reads the
// results back. Run may be called repeatedly in one test, because the rows, bells and status then
// describe the latest run while the file carries its state forward. Injected system call errors
// live outside the fixture, so the test that sets them also clears them.
class Attributes : public testing_support::ProgramRun {
protected:
    void SetDosAttrib(const std::string& name, const std::string& text) {
        // Flags of 0 create the attribute or replace it. The length comes from the string, so no
        // closing zero is stored and zeros inside the text are kept. A failed ASSERT leaves only
        // this helper, not the calling test.
        ASSERT_EQ(::setxattr((dir_ / name).c_str(), "user.DOSATTRIB", text.data(), text.size(), 0), 0);
    }
};

TEST_F(Attributes, ReportListsTheBitsInOrder) {
    MakeFile("none.txt");
    // With no bit set the report still has its archive line, while the read-only, hidden and
    // system lines appear only for bits that are on.
    SetDosAttrib("none.txt", "0x0");
    Run("none.txt /ca");
    EXPECT_EQ(Row(5), "None.txt's current attribute settings are:");
    EXPECT_EQ(Row(6), "");
    EXPECT_EQ(Row(7), "Archive bit is off.");
    EXPECT_EQ(Row(8), "");
    EXPECT_EQ(Row(9), "Processing Complete.");
    EXPECT_EQ(Row(10), "");
    EXPECT_EQ(bells_, 1);
    EXPECT_EQ(status_, console::ExitStatus::Success);

    MakeFile("all.txt");
    // 0x27 is 0x20 archive, 0x04 system, 0x02 hidden and 0x01 read-only, so every line of the
    // report must appear. The upper-case command line below must still find the lower-case file.
    SetDosAttrib("all.txt", "0x27");
    MakeReadOnly("all.txt");
    Run("ALL.TXT /CA");
    const std::string expected[] = {"All.txt's current attribute settings are:",
                                    "",
                                    "Marked Read-only.",
                                    "",
                                    "Marked Hidden.",
                                    "",
                                    "Marked System.",
                                    "",
                                    "Archive bit is on.",
                                    "",
                                    "Processing Complete."};
    for (int line = 0; line < 11; ++line) {
        EXPECT_EQ(Row(5 + line), expected[line]);
    }
}

TEST_F(Attributes, EachOptionChangesExactlyItsBit) {
    struct Case {
        std::string option;
        std::string before;
        std::string after;
        std::string line;
    };
    // Each record is picked so that a neighbouring bit would show damage: "/-A" on 0x26 clears
    // 0x20 and must leave 0x6, hidden and system together.
    const Case cases[] = {
        {"/+a", "0x2", "0x22", "File Notes.txt now has its Archive bit set on."},
        {"/-A", "0x26", "0x6", "File Notes.txt now has its Archive bit set off."},
        {"/+h", "0x20", "0x22", "File Notes.txt is now marked hidden."},
        {"/-h", "0x26", "0x24", "File Notes.txt is longer marked hidden."},
        {"/+S", "0x20", "0x24", "File Notes.txt is now marked as system file."},
        {"/-s", "0x26", "0x22", "File Notes.txt is no longer marked as system file."},
        // Already in the requested state: the same word is written back.
        {"/+h", "0x22", "0x22", "File Notes.txt is now marked hidden."},
        {"/-a", "0x0", "0x0", "File Notes.txt now has its Archive bit set off."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " on " + c.before);
        MakeFile("notes.txt");
        // 0640 differs from the 0644 a new file has here, so a change that put back a default mode
        // would be noticed.
        ASSERT_EQ(::chmod((dir_ / "notes.txt").c_str(), 0640), 0);
        SetDosAttrib("notes.txt", c.before);
        Run("notes.txt " + c.option);
        EXPECT_EQ(Row(5), c.line);
        EXPECT_EQ(Row(6), "") << "no empty line, Processing Complete. or bell after a change";
        EXPECT_EQ(bells_, 0);
        EXPECT_EQ(DosAttribText("notes.txt"), c.after);
        EXPECT_EQ(Mode("notes.txt"), 0640u) << "the permission bits stay";
        EXPECT_EQ(status_, console::ExitStatus::Success);
    }
}

// Read-only is both the owner's missing write permission and bit 0x01 of
// the record, where Samba keeps it; a change sets and clears both.
TEST_F(Attributes, ReadOnlyIsThePermissionBitsAndTheRecord) {
    MakeFile("notes.txt");
    ASSERT_EQ(::chmod((dir_ / "notes.txt").c_str(), 0664), 0);
    SetDosAttrib("notes.txt", "0x22");
    Run("notes.txt /+r");
    EXPECT_EQ(Row(5), "File Notes.txt is now marked Read-only.");
    // 0664 loses the owner's and the group's write bit and becomes 0444. The way back gives 0644,
    // not 0664: the group's write permission is not restored.
    EXPECT_EQ(Mode("notes.txt"), 0444u) << "every write bit cleared";
    EXPECT_EQ(DosAttribText("notes.txt"), "0x23") << "hidden and archive kept";

    Run("notes.txt /-r");
    EXPECT_EQ(Row(5), "File Notes.txt is no longer marked Read-only.");
    EXPECT_EQ(Mode("notes.txt"), 0644u) << "the owner may write again";
    EXPECT_EQ(DosAttribText("notes.txt"), "0x22");

    // Marked read-only in the record alone, the permission bits still 0644.
    SetDosAttrib("notes.txt", "0x23");
    Run("notes.txt /ca");
    EXPECT_EQ(Row(7), "Marked Read-only.");
    // The record's bit alone must refuse a change, even though the mode would allow writing.
    // Content, record and mode are compared after each option, because the options would touch
    // different ones of them.
    for (const std::string option : {"my password", "/o", "/d", "/+h", "/-a"}) {
        SCOPED_TRACE(option);
        Run("notes.txt " + option, {"Y"});
        EXPECT_EQ(Row(1), "RUNTIME ERROR: Notes.txt is marked Read-only. Use /-R option first.");
        EXPECT_EQ(testing_support::ReadFile(dir_ / "notes.txt"), "hello");
        EXPECT_EQ(DosAttribText("notes.txt"), "0x23") << "a refused change touches nothing";
        EXPECT_EQ(Mode("notes.txt"), 0644u);
    }
    Run("notes.txt /-r");
    EXPECT_EQ(DosAttribText("notes.txt"), "0x22");
    EXPECT_EQ(Mode("notes.txt"), 0644u);
    // The same option was refused in the loop above; it passes now that "/-r" has cleared bit
    // 0x01.
    Run("notes.txt /+h");
    EXPECT_EQ(Row(5), "File Notes.txt is now marked hidden.");
}

// A record that the system refuses to read is not "no record": the run
// ends with "Access denied." and the record is never written over.
TEST_F(Attributes, UnreadableRecordIsAccessDenied) {
    MakeFile("notes.txt");
    SetDosAttrib("notes.txt", "0x24");
    for (const std::string option : {"/ca", "/+h", "/-a", "/-r", "/+r", "/c"}) {
        SCOPED_TRACE(option);
        dosfile::posix::ClearFaults();
        // The first four reads of the record fail, odd ones with EACCES and even ones with EPERM,
        // so a run that asks again after one refusal is refused again and both codes are met.
        for (int nth = 1; nth <= 4; ++nth) {
            dosfile::posix::InjectError(dosfile::posix::Call::Getxattr, nth, nth % 2 == 0 ? EPERM : EACCES);
        }
        Run("notes.txt " + option);
        EXPECT_EQ(Row(1), "RUNTIME ERROR: Access denied.");
        EXPECT_EQ(status_, console::ExitStatus::Failure);
        EXPECT_EQ(DosAttribText("notes.txt"), "0x24");
        EXPECT_EQ(Mode("notes.txt"), 0644u);
    }
    // Errors that the last run did not use up must not reach a later test.
    dosfile::posix::ClearFaults();
}

// A record in a form this program does not know is kept: a change is
// refused with "Access denied." and the record stays byte for byte.
TEST_F(Attributes, UnknownRecordIsKept) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros; a plain literal would end after "0x22". The last \x00
    // ends at the "g", which is no hexadecimal digit.
    const std::string unknown = "0x22\0\0\x07\x00\x07\x00garbage"s;
    MakeFile("notes.txt");
    SetDosAttrib("notes.txt", unknown);
    Run("notes.txt /+h");
    // The refusal shows as number 261, and the double spaces come from the number's print form,
    // which has a space on both sides.
    EXPECT_EQ(Row(1), "RUNTIME ERROR:  261  returned by Attribute function.");
    EXPECT_EQ(DosAttribText("notes.txt"), unknown);
    Run("notes.txt /ca");
    // Had the leading 0x22 been taken as the attribute word, row 7 would read "Marked Hidden.",
    // since hidden is listed before archive. Archive alone is what an unknown record reports.
    EXPECT_EQ(Row(7), "Archive bit is on.");
}

TEST_F(Attributes, UnknownKeysGoToThePasswordCheck) {
    MakeFile("notes.txt");
    EXPECT_EQ(Run("notes.txt /+x"), "RUNTIME ERROR: Selected option, /+x is unknown.");
    EXPECT_EQ(Run("notes.txt /q"), "RUNTIME ERROR: Selected option, /q is unknown.");
    EXPECT_EQ(Run("notes.txt ab"), "RUNTIME ERROR: Entered Password, **  is out of bounds.");
    // None of the three rejected command lines may create a record on a file that had none.
    EXPECT_EQ(DosAttribText("notes.txt"), "(none)");
}

}  // namespace
