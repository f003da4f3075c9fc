// SPDX-License-Identifier: MIT
// Open, create, close, size and block transfers against real files.
#include "dosfile/handle_services.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <vector>

#include "dosfile/name_services.h"
#include "private/guarded_call.h"
#include "tests/dosfile/dosfile_fixture.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::FileHandle;
using dosfile::MemoryBlock;
namespace host = dosfile::host;
namespace posix = dosfile::posix;

// Runs the handle services on real files and checks both the returned status words and the bytes,
// sizes and attributes left on disk. Small wrappers hide the long parameter lists and start the
// status at 0x7777, a word no test expects, so a call that leaves the status unwritten cannot
// pass. Handles, counts and sizes also start at marker values, which shows what a refusal leaves
// alone. Tests that keep a file open use the fixture's handle, closed at teardown. Where a refusal
// must come early, the counts of posix calls prove it.
constexpr std::uint16_t NoAttributes = 0;

// Passes the handle by reference, so a test can preload a marker such as 1234 and see that a
// refused open leaves it untouched.
DosStatus OpenFile(std::int16_t code, const std::string& name, std::int16_t access_mode, FileHandle& handle) {
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::OpenCreateClose(code, name, access_mode, NoAttributes, handle, status);
    return status;
}

// The empty name is what turns the call into a close. The code is still a parameter so that tests
// can show it has no influence.
DosStatus CloseFile(std::int16_t code, FileHandle& handle) {
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::OpenCreateClose(code, std::string(), std::int16_t{0}, NoAttributes, handle, status);
    return status;
}

// The count goes in as the number of bytes wanted and comes back as the number moved. Segment and
// offset matter to the image codes, which write them into a header; the default segment 0xFFFF is
// recorded there as OwnDataSegment.
DosStatus Transfer(FileHandle handle, std::int16_t code, std::int64_t position, std::span<std::uint8_t> bytes,
                   std::uint16_t& count, std::uint16_t segment = 0xFFFF, std::uint16_t offset = 0) {
    DosStatus status = DosStatus::FromWord(0x7777);
    dosfile::TransferBlock(handle, code, position, MemoryBlock{segment, offset, bytes}, count, status);
    return status;
}

// A seek by 0 from the current place moves nothing and reports where the handle stands. EXPECT is
// used because the ASSERT macros cannot stand in a function that returns a value.
std::int64_t PositionOf(FileHandle handle) {
    std::int64_t position = -1;
    EXPECT_TRUE(host::Seek(handle, 0, dosfile::SeekFrom::Current, position).IsOk());
    return position;
}

// Leaves the status for the caller to check. The call puts the file position back to 0, so it
// cannot be slipped in between transfers that rely on the position.
std::int64_t SizeOf(FileHandle handle, DosStatus& status) {
    std::int64_t size = -1;
    dosfile::GetFileSize(handle, size, status);
    return size;
}

class HandleServicesTest : public DosFileTest {
protected:
    // Also runs after a failed ASSERT has ended a test early, which is why the handle lives in the
    // fixture. The close status is dropped because the test has already made its checks.
    void TearDown() override {
        if (handle_ >= 0) {
            static_cast<void>(CloseFile(0, handle_));
        }
        DosFileTest::TearDown();
    }
    // A negative value means there is nothing to close. A test that closes this handle itself sets
    // it back to -1, so that teardown does not close the same number again.
    FileHandle handle_ = -1;
};

// Codes 7 and -1 lie outside the range accepted with a name, yet with an empty name they close
// just as 0 and 1 do: the name is looked at before the code.
TEST_F(HandleServicesTest, EmptyNameClosesWhateverTheCode) {
    const std::string name = MakeFile("f.txt", "abc");
    for (const std::int16_t code : {std::int16_t{0}, std::int16_t{1}, std::int16_t{7}, std::int16_t{-1}}) {
        SCOPED_TRACE(code);
        FileHandle handle = -1;
        ASSERT_EQ(OpenFile(0, name, 0, handle), DosStatus::Success());
        const FileHandle opened = handle;
        EXPECT_EQ(CloseFile(code, handle), DosStatus::Success());
        // Close leaves the caller's variable as it was. The old number therefore stays in hand,
        // and the next calls must refuse it.
        EXPECT_EQ(handle, opened);
        DosStatus status;
        static_cast<void>(SizeOf(handle, status));
        EXPECT_EQ(status, dosfile::InvalidHandle);
        // A second close of the same number is an error and not a silent success.
        EXPECT_EQ(CloseFile(code, handle), dosfile::InvalidHandle);
    }
    // Code 1 with a name would empty the file. With an empty name it must leave the content alone.
    EXPECT_EQ(testing_support::ReadFile(Path("f.txt")), "abc");
}

// Both ends of the range are tried: 4 is the first code above it, and -1 must not slip through a
// test that only looks for large values.
TEST_F(HandleServicesTest, CodeAboveThreeOpensNothing) {
    const std::string name = MakeFile("f.txt");
    FileHandle handle = 1234;
    EXPECT_EQ(OpenFile(4, name, 0, handle), DosStatus::FromWord(0x0001));
    EXPECT_EQ(OpenFile(-1, name, 0, handle), DosStatus::FromWord(0x0001));
    EXPECT_EQ(handle, 1234);
    // A count of zero shows that the code is refused before the system is asked to open anything.
    EXPECT_EQ(posix::CallCount(posix::Call::Open), 0);
}

// The position after opening is the size less one, so 10 bytes give 9. An empty file has no last
// byte and stays at 0 instead of going to -1. With 65,536 bytes the result is 65,535, which needs
// a size wider than 16 bits to work out.
TEST_F(HandleServicesTest, CodeThreeStandsOnTheLastByte) {
    struct Case {
        std::size_t size;
        std::int64_t position;
    };
    for (const Case& c : {Case{0, 0}, Case{10, 9}, Case{65'536, 65'535}}) {
        SCOPED_TRACE(c.size);
        const std::string name = MakeFile("f.bin", std::string(c.size, 'x'));
        FileHandle handle = -1;
        ASSERT_EQ(OpenFile(3, name, 2, handle), DosStatus::Success());
        EXPECT_EQ(PositionOf(handle), c.position);
        EXPECT_EQ(CloseFile(0, handle), DosStatus::Success());
    }
}

// The handle is first moved to 1000, so that the final position of 0 can only come from the size
// call itself.
TEST_F(HandleServicesTest, GetFileSizeRewinds) {
    const std::string name = MakeFile("big.bin", std::string(65'537, 'x'));
    ASSERT_EQ(OpenFile(0, name, 0, handle_), DosStatus::Success());
    std::int64_t moved = 0;
    ASSERT_TRUE(host::Seek(handle_, 1000, dosfile::SeekFrom::Start, moved).IsOk());
    DosStatus status;
    const std::int64_t size = SizeOf(handle_, status);
    EXPECT_EQ(status, DosStatus::Success());
    EXPECT_EQ(size, 65'537);
    // 65,537 is 0x10001, so its low and high words are both 1. A size cut to 16 bits would come
    // out as 1.
    EXPECT_EQ(size & 0xFFFF, 1);
    EXPECT_EQ(size >> 16, 1);
    EXPECT_EQ(PositionOf(handle_), 0);
}

// Three reads of 4096 go through 5000 bytes: 4096, then the remaining 904, then 0. Reaching the
// end is a success with a short count, not an error.
TEST_F(HandleServicesTest, ReadsOfAFiveThousandByteFile) {
    std::string content(5000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    const std::string name = MakeFile("data.bin", content);
    ASSERT_EQ(OpenFile(2, name, 0, handle_), DosStatus::Success());
    // Two bytes more than a read asks for. They keep the value 0xAA unless a transfer runs past
    // its count.
    std::vector<std::uint8_t> buffer(4098, 0xAA);
    std::string read_back;
    for (const std::uint16_t expected : {std::uint16_t{4096}, std::uint16_t{904}, std::uint16_t{0}}) {
        SCOPED_TRACE(expected);
        // The count must be set again on each pass, because the call before replaced it with the
        // number of bytes moved.
        std::uint16_t count = 4096;
        // Position 0 means no move, so each read goes on where the last one stopped.
        EXPECT_EQ(Transfer(handle_, dosfile::ReadCode, 0, buffer, count), DosStatus::Success());
        EXPECT_EQ(count, expected);
        read_back.append(buffer.begin(), buffer.begin() + count);
        EXPECT_EQ(buffer[4096], 0xAA);
    }
    EXPECT_EQ(read_back, content);
}

// A whole file read through in pieces larger than a 16-bit count: each call
// gives what is left up to its buffer, then 0 at the end; a refusal leaves
// the count as it was.
TEST_F(HandleServicesTest, ReadBlockReadsBeyondTheSixteenBitCount) {
    std::string content(300'001, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The factor alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so the
        // byte 256 places further on differs by 1 or 2 and misplaced data shows up.
        content[i] = static_cast<char>(i * 13 + i / 251);
    }
    const std::string name = MakeFile("large.bin", content);
    ASSERT_EQ(OpenFile(2, name, 0, handle_), DosStatus::Success());
    std::vector<std::uint8_t> buffer(200'000);
    std::string read_back;
    // The 300,001 bytes come back as 200,000, then 100,001, then 0.
    for (const std::size_t expected : {std::size_t{200'000}, std::size_t{100'001}, std::size_t{0}}) {
        SCOPED_TRACE(expected);
        // The 7 is not a request. This call takes its length from the buffer and uses the count
        // for output alone, as the first result of 200,000 shows.
        std::size_t count = 7;
        DosStatus status = DosStatus::FromWord(0x7777);
        dosfile::ReadBlock(handle_, buffer, count, status);
        EXPECT_EQ(status, DosStatus::Success());
        EXPECT_EQ(count, expected);
        read_back.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(read_back, content);

    std::size_t count = 7;
    DosStatus status;
    dosfile::ReadBlock(999, buffer, count, status);
    EXPECT_EQ(status, dosfile::InvalidHandle);
    EXPECT_EQ(count, 7U);
}

// A nonzero position is counted from the start of the file, while 0 leaves the handle where it is.
// A transfer therefore cannot ask for the first byte by position; the caller has to seek there
// first.
TEST_F(HandleServicesTest, PositionZeroMeansNoMove) {
    std::string content(70'000, 'a');
    // Offset 65,536 becomes 0 when cut to 16 bits, and the read would then give 'a' instead of
    // 'B'.
    content[65'536] = 'B';
    content[5] = 'C';
    const std::string name = MakeFile("pos.bin", content);
    ASSERT_EQ(OpenFile(0, name, 0, handle_), DosStatus::Success());
    std::array<std::uint8_t, 1> byte{};
    std::uint16_t count = 1;
    ASSERT_EQ(Transfer(handle_, dosfile::ReadCode, 65'536, byte, count), DosStatus::Success());
    EXPECT_EQ(byte[0], 'B');
    std::int64_t moved = 0;
    ASSERT_TRUE(host::Seek(handle_, 5, dosfile::SeekFrom::Start, moved).IsOk());
    count = 1;
    // The handle stands at 5 after the seek, so position 0 must give the 'C' there and not the 'a'
    // at the start.
    ASSERT_EQ(Transfer(handle_, dosfile::ReadCode, 0, byte, count), DosStatus::Success());
    EXPECT_EQ(byte[0], 'C');
}

// Each image write puts a 7-byte header before its block: the byte 0xFD, then segment, offset and
// length as 16-bit words with the low byte first.
TEST_F(HandleServicesTest, MemoryImageHeaderWrittenAndSkipped) {
    const std::string name = MakeFile("image.bin");
    ASSERT_EQ(OpenFile(2, name, 2, handle_), DosStatus::Success());
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i + 1);
    }
    std::uint16_t count = 100;
    ASSERT_EQ(Transfer(handle_, dosfile::WriteImageCode, 0, data, count, 0x1234, 0x5678), DosStatus::Success());
    // The count covers the block alone; the 7 header bytes are not added to it.
    EXPECT_EQ(count, 100);
    count = 3;
    std::array<std::uint8_t, 3> tail{9, 9, 9};
    // No segment is given, so the default 0xFFFF goes in. Position 0 makes this record follow
    // directly after the first.
    ASSERT_EQ(Transfer(handle_, dosfile::WriteImageCode, 0, tail, count), DosStatus::Success());
    ASSERT_EQ(CloseFile(0, handle_), DosStatus::Success());
    handle_ = -1;

    const std::string bytes = testing_support::ReadFile(Path("image.bin"));
    // The two records take 7 + 100 and 7 + 3 bytes, 117 in all. The second header thus starts at
    // 107.
    ASSERT_EQ(bytes.size(), 117u);
    // The length is given because the header contains zero bytes, and a plain C string would end
    // at the first one. 0x1234 is stored as 34 12, and the length 100 as 64 00.
    const std::string header("\xFD\x34\x12\x78\x56\x64\x00", 7);
    EXPECT_EQ(bytes.substr(0, 7), header);
    EXPECT_EQ(bytes.substr(7, 100), std::string(data.begin(), data.end()));
    const std::string own_segment_header("\xFD\x01\x00\x00\x00\x03\x00", 7);
    // Ties the bytes 01 00 in the expected header to the constant they stand for.
    ASSERT_EQ(dosfile::OwnDataSegment, 0x0001);
    EXPECT_EQ(bytes.substr(107, 7), own_segment_header);

    // Code 10 skips the header and reads the block into the caller's buffer,
    // not to the address the header names.
    ASSERT_EQ(OpenFile(0, Name("image.bin"), 0, handle_), DosStatus::Success());
    std::vector<std::uint8_t> buffer(100, 0);
    count = 100;
    // The address given here differs from the 1234:5678 in the header, and the read succeeds all
    // the same.
    ASSERT_EQ(Transfer(handle_, dosfile::ReadImageCode, 0, buffer, count, 0x4444, 0x0010), DosStatus::Success());
    EXPECT_EQ(count, 100);
    EXPECT_EQ(buffer, data);
}

TEST_F(HandleServicesTest, BadTransferCodeTouchesNothing) {
    const std::string name = MakeFile("f.bin", "abc");
    ASSERT_EQ(OpenFile(2, name, 2, handle_), DosStatus::Success());
    // Restarts the call counts, so that whatever the open did is not counted below.
    posix::ClearFaults();
    std::array<std::uint8_t, 3> buffer{};
    for (const std::int16_t code :
         {std::int16_t{2}, std::int16_t{5}, std::int16_t{9}, std::int16_t{12}, std::int16_t{-1}}) {
        SCOPED_TRACE(code);
        std::uint16_t count = 3;
        // Position 1 would call for a seek, so a code checked too late would show up in the Lseek
        // count.
        EXPECT_EQ(Transfer(handle_, code, 1, buffer, count), DosStatus::FromWord(0x0003));
        EXPECT_EQ(count, 3);
    }
    EXPECT_EQ(posix::CallCount(posix::Call::Lseek) + posix::CallCount(posix::Call::Read) +
                  posix::CallCount(posix::Call::Write),
              0);
}

// Memory is flat: a count beyond the caller's buffer moves only the buffer.
TEST_F(HandleServicesTest, CountBeyondTheBufferTransfersOnlyTheBuffer) {
    const std::string name = MakeFile("f.bin", std::string(100, 'z'));
    ASSERT_EQ(OpenFile(2, name, 2, handle_), DosStatus::Success());
    std::vector<std::uint8_t> storage(16, 0xEE);
    // The span covers only the first half of the storage. The byte at index 8 behind it shows
    // whether a transfer of 50 oversteps the 8 bytes on offer.
    const std::span<std::uint8_t> buffer = std::span(storage).first(8);
    std::uint16_t count = 50;
    ASSERT_EQ(Transfer(handle_, dosfile::ReadCode, 0, buffer, count), DosStatus::Success());
    EXPECT_EQ(count, 8);
    EXPECT_EQ(storage[8], 0xEE);
    count = 50;
    // This write starts at 8, where the read ended, and covers bytes 8 to 15. The file therefore
    // keeps its length of 100.
    ASSERT_EQ(Transfer(handle_, dosfile::WriteCode, 0, buffer, count), DosStatus::Success());
    EXPECT_EQ(count, 8);
    ASSERT_EQ(CloseFile(0, handle_), DosStatus::Success());
    handle_ = -1;
    EXPECT_EQ(testing_support::ReadFile(Path("f.bin")).size(), 100u);
}

// A missing last name gives FileNotFound, a missing directory PathNotFound, also for a create.
// Access modes 1 and 2 ask for writing, which the read-only file refuses, and a create over it is
// refused too. Mode 3 has a status of its own. Directories and devices are refused even for
// reading.
TEST_F(HandleServicesTest, OpenRefusals) {
    MakeFile("locked.txt", "x");
    ASSERT_EQ(chmod(Path("locked.txt").c_str(), 0444), 0);
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        std::string name;
        std::int16_t code;
        std::int16_t access_mode;
        DosStatus status;
    };
    const Case cases[] = {
        {Name("gone.txt"), 0, 0, dosfile::FileNotFound},
        {Name("nodir/gone.txt"), 0, 0, dosfile::PathNotFound},
        {Name("nodir/new.txt"), 1, 0, dosfile::PathNotFound},
        {Name("locked.txt"), 2, 2, dosfile::AccessDenied},
        {Name("locked.txt"), 0, 1, dosfile::AccessDenied},
        {Name("locked.txt"), 1, 0, dosfile::AccessDenied},
        {Name("locked.txt"), 0, 3, DosStatus::FromWord(0x010C)},
        {Name("folder"), 0, 0, dosfile::AccessDenied},
        {Name("folder"), 1, 0, dosfile::AccessDenied},
        {testing_support::PathText("/dev/zero"), 0, 0, dosfile::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle handle = 4321;
        EXPECT_EQ(OpenFile(c.code, c.name, c.access_mode, handle), c.status);
        EXPECT_EQ(handle, 4321);
    }
    // The refused create with code 1 must not have emptied the file first.
    EXPECT_EQ(testing_support::ReadFile(Path("locked.txt")), "x");
    FileHandle handle = -1;
    // The same file opens with access mode 0, so the refusals above came from the access asked
    // for.
    EXPECT_EQ(OpenFile(0, Name("locked.txt"), 0, handle), DosStatus::Success());
    EXPECT_EQ(CloseFile(0, handle), DosStatus::Success());
}

// 0, 1 and 2 are normally the process's own standard streams, valid to the system but not opened
// through this layer. Without the refusal, the write to 1 would put "abcd" on the test's output.
TEST_F(HandleServicesTest, InventedHandlesAreRefused) {
    DosStatus status;
    for (const FileHandle handle : {-1, 0, 1, 2, 999}) {
        SCOPED_TRACE(handle);
        static_cast<void>(SizeOf(handle, status));
        EXPECT_EQ(status, dosfile::InvalidHandle);
        std::array<std::uint8_t, 4> bytes{'a', 'b', 'c', 'd'};
        std::uint16_t count = 4;
        EXPECT_EQ(Transfer(handle, dosfile::WriteCode, 0, bytes, count), dosfile::InvalidHandle);
        EXPECT_EQ(count, 4);
    }
}

TEST_F(HandleServicesTest, CreateMakesOrEmptiesTheFile) {
    MakeFile("old.txt", "old content");
    FileHandle handle = -1;
    // The name in another case must find and empty old.txt. A second file called OLD.TXT would
    // mean the lookup was skipped.
    ASSERT_EQ(OpenFile(1, Name("OLD.TXT"), 0, handle), DosStatus::Success());
    ASSERT_EQ(CloseFile(1, handle), DosStatus::Success());
    EXPECT_EQ(testing_support::ReadFile(Path("old.txt")), "");
    EXPECT_FALSE(std::filesystem::exists(Path("OLD.TXT")));
    EXPECT_EQ(DosAttribute(Path("old.txt")), std::nullopt) << "a file emptied without attributes gets no record";

    DosStatus status;
    // 0x01 is read-only and 0x02 hidden. With the archive bit 0x20 the stored word becomes 0x23.
    const std::uint16_t hidden_read_only = 0x03;
    dosfile::OpenCreateClose(std::int16_t{1}, Name("New.Txt"), std::int16_t{0}, hidden_read_only, handle, status);
    ASSERT_EQ(status, DosStatus::Success());
    std::array<std::uint8_t, 2> bytes{'h', 'i'};
    std::uint16_t count = 2;
    // The file is created read-only, yet the handle that created it can still write. The mark
    // applies to later opens.
    EXPECT_EQ(Transfer(handle, dosfile::WriteCode, 0, bytes, count), DosStatus::Success());
    EXPECT_EQ(CloseFile(0, handle), DosStatus::Success());
    EXPECT_EQ(testing_support::ReadFile(Path("New.Txt")), "hi");
    EXPECT_EQ(GetfattrValue(Path("New.Txt")), "0x23");
    EXPECT_EQ(PermissionBits(Path("New.Txt")) & 0222, 0u);
}

// A create empties an existing file and then gives it its attributes: a
// record that could not take them refuses the create before anything is
// emptied.
TEST_F(HandleServicesTest, CreateOverARecordItCannotWriteTouchesNothing) {
    const std::string name = MakeFile("odd.txt", "keep");
    // The text is in no form the layer can rewrite. The create is refused even though it asks for
    // no attributes.
    SetDosAttribute(Path("odd.txt"), "hidden");
    FileHandle handle = -1;
    EXPECT_EQ(OpenFile(1, name, 0, handle), dosfile::AccessDenied);
    EXPECT_EQ(testing_support::ReadFile(Path("odd.txt")), "keep");
    EXPECT_EQ(DosAttribute(Path("odd.txt")), "hidden");
}

// DOS gives a file whose content was written its archive bit on close.
TEST_F(HandleServicesTest, WritingSetsTheArchiveBit) {
    const std::string name = MakeFile("f.txt", "abc");
    DosStatus status;
    // Hidden alone, without 0x20, so that the archive bit can be seen to come back.
    std::uint16_t attributes = 0x02;
    dosfile::AccessAttributes(name, dosfile::SetMode, attributes, status);
    ASSERT_EQ(status, DosStatus::Success());

    FileHandle handle = -1;
    ASSERT_EQ(OpenFile(2, name, 2, handle), DosStatus::Success());
    std::array<std::uint8_t, 3> bytes{};
    std::uint16_t count = 3;
    // The file is open for writing, but only a read takes place. The word stays 0x2, so it is the
    // write that counts and not the access mode.
    ASSERT_EQ(Transfer(handle, dosfile::ReadCode, 0, bytes, count), DosStatus::Success());
    ASSERT_EQ(CloseFile(0, handle), DosStatus::Success());
    EXPECT_EQ(GetfattrValue(Path("f.txt")), "0x2");

    ASSERT_EQ(OpenFile(2, name, 2, handle), DosStatus::Success());
    count = 3;
    ASSERT_EQ(Transfer(handle, dosfile::WriteCode, 1, bytes, count), DosStatus::Success());
    ASSERT_EQ(CloseFile(0, handle), DosStatus::Success());
    // 0x02 with the archive bit 0x20 added; the hidden bit survives.
    EXPECT_EQ(GetfattrValue(Path("f.txt")), "0x22");
}

// Samba's record gets the archive bit in its own form; its creation time
// stays.
TEST_F(HandleServicesTest, WritingSetsTheArchiveBitInSambasRecord) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes, which would otherwise end the string at once.
    const std::string samba_v5 = "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x04\0\0\0\xc3\x8c\xfe\x47\x1a\x93\xdd\x01"s;
    const std::string name = MakeFile("f.txt", "abc");
    SetDosAttribute(Path("f.txt"), samba_v5);
    FileHandle handle = -1;
    ASSERT_EQ(OpenFile(2, name, 2, handle), DosStatus::Success());
    std::array<std::uint8_t, 3> bytes{'x', 'y', 'z'};
    std::uint16_t count = 3;
    ASSERT_EQ(Transfer(handle, dosfile::WriteCode, 1, bytes, count), DosStatus::Success());
    ASSERT_EQ(CloseFile(0, handle), DosStatus::Success());
    std::string archived = samba_v5;
    // Byte 12 is the low byte of the attribute word, and 0x04 with 0x20 added is 0x24. Comparing
    // the whole record proves that the flags before it and the time after it are untouched.
    archived[12] = '\x24';
    EXPECT_EQ(DosAttribute(Path("f.txt")), archived);
}

// A file read-only by the record alone (Samba's mark) opens for reading,
// not for writing, also for root.
TEST_F(HandleServicesTest, ReadOnlyInTheRecordRefusesWriting) {
    const std::string name = MakeFile("f.txt", "abc");
    // Written straight into the record, so the permission bits still allow writing and only the
    // layer's own check can refuse.
    SetDosAttribute(Path("f.txt"), "0x21");
    FileHandle handle = -1;
    EXPECT_EQ(OpenFile(2, name, 1, handle), dosfile::AccessDenied);
    EXPECT_EQ(OpenFile(2, name, 2, handle), dosfile::AccessDenied);
    EXPECT_EQ(OpenFile(1, name, 0, handle), dosfile::AccessDenied) << "no create over it either";
    ASSERT_EQ(OpenFile(2, name, 0, handle), DosStatus::Success());
    EXPECT_EQ(CloseFile(0, handle), DosStatus::Success());
    EXPECT_EQ(testing_support::ReadFile(Path("f.txt")), "abc");
}

// The status starts as a real error from an earlier call. Success has to overwrite it, or a caller
// that reuses the variable would see the old failure.
TEST_F(HandleServicesTest, StatusIsWrittenOnSuccessToo) {
    const std::string name = MakeFile("f.txt", "abc");
    DosStatus status = dosfile::AccessDenied;
    dosfile::OpenCreateClose(std::int16_t{0}, name, std::int16_t{0}, NoAttributes, handle_, status);
    EXPECT_EQ(status, DosStatus::Success());
    status = dosfile::FileNotFound;
    std::int64_t size = 0;
    dosfile::GetFileSize(handle_, size, status);
    EXPECT_EQ(status, DosStatus::Success());
    EXPECT_EQ(size, 3);
}

}  // namespace
}  // namespace dosfile_test
