// SPDX-License-Identifier: MIT
// "/c" on real files: the value, the screen, and the failures it reports.
#include "maintenance/crc_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "dosfile/name_services.h"
#include "posix/system_calls.h"
#include "tests/maintenance/crc_reference.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_console.h"

namespace {

using dosfile::posix::Call;
using maintenance_test::RandomBytes;
using maintenance_test::ReferenceCrc;
using testing_support::ReadFile;
using testing_support::TestConsole;
using testing_support::WriteFile;

// Runs RunCrcCheck on a real temporary file and compares the value on the screen with numbers
// worked by hand and with ReferenceCrc, the literal loop. Run prepares the screen and the command
// texts; ValueRow also writes the file first and hands back the row with the value. Hooks on
// numbered system calls look at the screen in mid-run, change the file under the reader or make a
// call fail. Hooks and call counts are shared by the whole process, so they are cleared around
// each test and again before each failure case.
class CrcCheckTest : public testing::Test {
protected:
    void SetUp() override { dosfile::posix::ClearFaults(); }
    void TearDown() override { dosfile::posix::ClearFaults(); }

    // Runs "/c" on the file, shown as "Data.bin", on a screen as start-up
    // leaves it: green on black, the cursor below the four banner rows.
    console::ExitStatus Run(TestConsole& screen) const {
        screen.console.SetColours(2, 0);
        screen.console.ClearScreen();
        screen.console.MoveCursor(5, 1);
        // The shown name is "Data.bin" while the file on disk is "data.bin", so on a
        // case-sensitive file system using the one for the other makes a test fail.
        const dosfile::CommandTexts texts{.command_tail = "data.bin /c ",
                                          .target_name = "Data.bin",
                                          .target_path = testing_support::PathText(path_),
                                          .param_text = "/c ",
                                          .option_key = "/C "};
        return maintenance::RunCrcCheck(screen.console, texts);
    }

    // The row that shows the value after a run on these bytes.
    std::string ValueRow(const std::string& bytes) const {
        WriteFile(path_, bytes);
        TestConsole screen;
        // An ASSERT cannot be used here, as it returns without a value and this method returns a
        // string.
        EXPECT_EQ(Run(screen), console::ExitStatus::Success);
        return screen.Row(5);
    }

    testing_support::TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path_ = dir_ / "data.bin";
};

TEST_F(CrcCheckTest, ShowsTheWorkedValues) {
    // Words are little-endian, so 0x10 at an odd offset is the word 0x1000, the same number that
    // is added after each block. At offset 4097 it falls in the second block: the first leaves
    // 0x1000, the XOR makes it 0, and the second addend gives 0x1000 again.
    const auto zeros_with = [](std::size_t size, std::size_t offset) {
        std::string bytes(size, '\0');
        bytes[offset] = 0x10;
        return bytes;
    };
    // Each block XORs its words and one word more, then adds 0x1000. "A" is the word 0x0041 and
    // gives 0x1041. After 4096 times "1" the sum is 0x1000, as equal words cancel in pairs; a
    // following "A" joins the stale 0x31 to make 0x3141, and 0x1000 ^ 0x3141 is 0x2141, plus
    // 0x1000 is 0x3141. With "AB" the words are 0x4241 and the stale 0x3131, which gives 0x7370.
    // Sixteen blocks of zeros add up to 0x10000, which wraps to 0.
    const struct {
        const char* what;
        std::string bytes;
        const char* value;
    } cases[] = {
        {"empty file", "", "1000"},
        {"one letter A", "A", "1041"},
        {"digits 1 to 9", "123456789", "1839"},
        {"4096 bytes of 1", std::string(4096, '1'), "1000"},
        {"8192 zeros", std::string(8192, '\0'), "2000"},
        {"65,536 zeros: the addends wrap", std::string(65536, '\0'), "0"},
        {"0x10 at offset 1", zeros_with(8192, 1), "3000"},
        {"0x10 at offset 4097 cancels the first addend", zeros_with(8192, 4097), "1000"},
        {"4096 of 1, then A over a stale 1", std::string(4096, '1') + "A", "3141"},
        {"4096 of 1, then AB and a stale word", std::string(4096, '1') + "AB", "7370"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ValueRow(c.bytes), std::string("CRC = ") + c.value);
        // Holding the reference to the same hand-worked values gives the later comparisons with it
        // their footing.
        EXPECT_EQ(console::HexText(ReferenceCrc(c.bytes)), c.value);
    }
}

constexpr std::size_t MiB = std::size_t{1} << 20;

// Files of one read, whose buffer is only as large as the file, up to one
// of exactly 1 MiB; and files of several reads of 1 MiB: the stale word of
// the short last block comes from the block before it, which may lie in the
// read before.
TEST_F(CrcCheckTest, FilesOfAnySizeMatchTheLiteralForm) {
    // The sizes sit on and beside the edges of the 4096-byte block and the 1 MiB read. At 4 MiB +
    // 4094 the last block is one word short, so its extra word is the last word of the block
    // before, which arrived with the previous read.
    constexpr std::size_t Sizes[] = {1000, 4095,    12289,          61440 + 1,      MiB - 1,
                                     MiB,  MiB + 1, 2 * MiB + 4096, 4 * MiB + 4094, 5'000'001};
    for (std::size_t size : Sizes) {
        SCOPED_TRACE(size);
        // Seeding with the size makes the content the same on each run, so a failure can be
        // repeated from the traced size.
        const std::string bytes = RandomBytes(size, static_cast<std::uint32_t>(size));
        EXPECT_EQ(ValueRow(bytes), "CRC = " + console::HexText(ReferenceCrc(bytes)));
    }
}

TEST_F(CrcCheckTest, ScreenWhileProcessingAndAfter) {
    WriteFile(path_, std::string(8192, '\0'));
    TestConsole screen;
    std::string size_line;
    std::uint8_t size_attribute = 0;
    std::uint8_t progress_attribute = 0;
    bool cursor_visible = false;
    // The hook has to copy what it sees, because the finished run writes the value over row 5. By
    // the first read the size line is already on the screen.
    dosfile::posix::RunBefore(Call::Read, 1, [&] {
        size_line = screen.Row(5);
        size_attribute = screen.screen().At(5, 1).attribute;
        // Column 37 is the "P" of "Processing..": the text up to "long.." fills 34 columns and two
        // spaces follow.
        progress_attribute = screen.screen().At(5, 37).attribute;
        cursor_visible = screen.screen().CursorVisible();
    });
    EXPECT_EQ(Run(screen), console::ExitStatus::Success);

    EXPECT_EQ(size_line, "File Data.bin is 8192 bytes long..  Processing..");
    EXPECT_EQ(size_attribute, 0x02);
    // 0x82 is the green of 0x02 with the top bit set, the blink bit of a text mode attribute.
    EXPECT_EQ(progress_attribute, 0x82);
    EXPECT_TRUE(cursor_visible);

    EXPECT_EQ(screen.Row(5), "CRC = 2000");
    EXPECT_EQ(screen.screen().At(5, 1).attribute, 0x02);
    EXPECT_EQ(screen.Row(6), "");
    EXPECT_EQ(screen.Row(7), "Processing Complete.");
    EXPECT_EQ(screen.Row(8), "");
    EXPECT_EQ(screen.screen().CursorRow(), 9);
    EXPECT_EQ(screen.screen().CursorColumn(), 1);
    EXPECT_EQ(screen.screen().Attribute(), 0x02);
    EXPECT_EQ(screen.screen().BellCount(), 1);
}

// A file that grows while it is read is summed up to the size it had.
TEST_F(CrcCheckTest, TakesNothingPastTheSize) {
    const std::string bytes = RandomBytes(70000, 1);
    WriteFile(path_, bytes);
    TestConsole screen;
    // The longer file is in place before the first byte is read, but the size was taken earlier.
    // The last block must therefore stop at 368 bytes, 70000 less 17 blocks of 4096, and leave the
    // added text out.
    dosfile::posix::RunBefore(Call::Read, 1, [&] { WriteFile(path_, bytes + "more bytes"); });
    EXPECT_EQ(Run(screen), console::ExitStatus::Success);
    EXPECT_EQ(screen.Row(5), "CRC = " + console::HexText(ReferenceCrc(bytes)));
}

TEST_F(CrcCheckTest, ReadOnlyHiddenSystemFileIsCheckedAndLeftAsItWas) {
    WriteFile(path_, "A");
    const std::string name = testing_support::PathText(path_);
    std::uint16_t attributes = dosfile::ReadOnlyBit | dosfile::HiddenBit | dosfile::SystemBit;
    dosfile::DosStatus status;
    dosfile::AccessAttributes(name, dosfile::SetMode, attributes, status);
    ASSERT_TRUE(status.IsSuccess());
    // Taken after the attributes are set, so that only what the check itself does to the file
    // could make a difference.
    const auto modified = std::filesystem::last_write_time(path_);
    const auto permissions = std::filesystem::status(path_).permissions();

    TestConsole screen;
    EXPECT_EQ(Run(screen), console::ExitStatus::Success);
    EXPECT_EQ(screen.Row(5), "CRC = 1041");

    // Starts at 0, so a query that stored nothing could not pass for the three expected bits.
    std::uint16_t after = 0;
    dosfile::AccessAttributes(name, dosfile::GetMode, after, status);
    EXPECT_EQ(after, attributes);
    EXPECT_EQ(std::filesystem::last_write_time(path_), modified);
    EXPECT_EQ(std::filesystem::status(path_).permissions(), permissions);
    EXPECT_EQ(ReadFile(path_), "A");
}

// Every failure ends with the error report and the usage screen; a file
// that was opened is closed first.
TEST_F(CrcCheckTest, ReportsFailures) {
    // The faults strike at successive stages of a run. Cutting the file to 70000 bytes before read
    // 2 leaves nothing at offset 1 MiB, where that read begins, so a short file is reported and
    // not summed as far as it goes.
    const struct {
        const char* what;
        std::function<void(const std::string&)> fault;
        const char* message;
        // Counts the closes of the whole run, including those for the lock and the size: 3 when
        // the third open succeeded, 2 when it was refused, 0 when the file was gone from the
        // start.
        int closes;
    } cases[] = {
        {"truncated before the last read",
         [](const std::string& path) {
             dosfile::posix::RunBefore(Call::Read, 2, [path] { std::filesystem::resize_file(path, 70000); });
         },
         "RUNTIME ERROR: During CRC test unable to read from Data.bin.", 3},
        {"emptied before the first read",
         [](const std::string& path) {
             dosfile::posix::RunBefore(Call::Read, 1, [path] { std::filesystem::resize_file(path, 0); });
         },
         "RUNTIME ERROR: During CRC test unable to read from Data.bin.", 3},
        {"read refused", [](const std::string&) { dosfile::posix::InjectError(Call::Read, 1, EIO); },
         "RUNTIME ERROR: During CRC test unable to read from Data.bin.", 3},
        {"size query refused after the open",
         [](const std::string&) { dosfile::posix::InjectError(Call::Lseek, 3, EIO); },
         "RUNTIME ERROR: During CRC test unable to read from Data.bin.", 3},
        // Open 1 takes the lock, open 2 reads the size.
        {"open refused", [](const std::string&) { dosfile::posix::InjectError(Call::Open, 3, EACCES); },
         "RUNTIME ERROR: During CRC test unable to open Data.bin.", 2},
        {"file gone before its size is read", [](const std::string& path) { std::filesystem::remove(path); },
         "RUNTIME ERROR:  258  while trying to open the file.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls are numbered from here, so a count left by the previous case would shift both the
        // fault and the expected closes.
        dosfile::posix::ClearFaults();
        // Three reads of "/c".
        const std::string bytes = RandomBytes(2 * MiB + 100000, 2);
        WriteFile(path_, bytes);
        // Must follow the write, since one case removes the file at once and writing would bring
        // it back; the others only arm a fault for later.
        c.fault(path_);
        TestConsole screen;
        EXPECT_EQ(Run(screen), console::ExitStatus::Failure);
        EXPECT_EQ(screen.Row(1), c.message);
        // Index 4 is the fifth usage line; on row 6 it shows that the usage text starts on row 2,
        // right below the message.
        EXPECT_EQ(screen.Row(6), std::string(console::UsageLines()[4]));
        EXPECT_EQ(dosfile::posix::CallCount(Call::Close), c.closes);
    }
}

}  // namespace
