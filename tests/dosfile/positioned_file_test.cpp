// SPDX-License-Identifier: MIT
// Positioned access by name, as the transform and the overwrite use it.
#include "dosfile/positioned_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "dosfile/handle_services.h"
#include "tests/dosfile/dosfile_fixture.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::PositionedFile;
namespace posix = dosfile::posix;

// Tests PositionedFile, and the open beneath it, on real files, checking both the returned status
// and what is left on disk. A typical test makes a file, opens it by name, moves bytes at
// one-based positions and looks at the file again by other means. The posix seam counts system
// calls and injects faults; that state outlives a single call, so tests that count from a given
// moment call ClearFaults first.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using PositionedFileTest = DosFileTest;

TEST_F(PositionedFileTest, OneBasedPositionsWithoutTruncating) {
    const std::string name = MakeFile("data.bin", "abcdef");
    PositionedFile file;
    ASSERT_EQ(file.Open(name), DosStatus::Success());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "abcdef");
    // Position 3 is the third byte, so "XY" replaces c and d. The read at 4 then starts on the Y
    // just written and takes the last three bytes, "Yef".
    EXPECT_EQ(file.WriteAt(3, Bytes("XY")), DosStatus::Success());
    std::array<std::uint8_t, 3> buffer{};
    EXPECT_EQ(file.ReadAt(4, buffer), DosStatus::Success());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "Yef");
    EXPECT_EQ(file.Sync(), DosStatus::Success());
    EXPECT_EQ(posix::CallCount(posix::Call::Fsync), 1);
    EXPECT_EQ(file.Close(), DosStatus::Success());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "abXYef");
}

TEST_F(PositionedFileTest, MissingFileIsNotMade) {
    PositionedFile file;
    EXPECT_EQ(file.Open(Name("new.bin")), dosfile::FileNotFound);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(Path("new.bin")));
}

TEST_F(PositionedFileTest, ZeroBytesDoNothingAtAll) {
    const std::string name = MakeFile("data.bin", "abc");
    PositionedFile file;
    ASSERT_EQ(file.Open(name), DosStatus::Success());
    posix::ClearFaults();
    EXPECT_EQ(file.ReadAt(999, {}), DosStatus::Success());
    EXPECT_EQ(file.WriteAt(999, {}), DosStatus::Success());
    // An empty write succeeds even on a file never opened, whereas a read of four bytes on one
    // gives InvalidHandle in ShortTransfersAreFailures.
    PositionedFile closed;
    EXPECT_EQ(closed.WriteAt(1, {}), DosStatus::Success());
    EXPECT_EQ(posix::CallCount(posix::Call::Pread) + posix::CallCount(posix::Call::Pwrite) +
                  posix::CallCount(posix::Call::Lseek),
              0);
}

TEST_F(PositionedFileTest, ShortTransfersAreFailures) {
    const std::string name = MakeFile("data.bin", "abcdef");
    PositionedFile file;
    ASSERT_EQ(file.Open(name), DosStatus::Success());
    std::array<std::uint8_t, 4> buffer{};
    // Only bytes 5 and 6 exist, so two of the four asked for can arrive; a partial read is an
    // error, not a shorter success.
    EXPECT_EQ(file.ReadAt(5, buffer), DosStatus::FromWord(0x011E));
    posix::InjectShortTransfer(posix::Call::Pwrite, 1, 2);
    EXPECT_EQ(file.WriteAt(1, Bytes("WXYZ")), DosStatus::FromWord(0x0127));
    // The short write above was pwrite call 1, so this one is call 2. That holds only while
    // WriteAt makes a single pwrite and does not go on after a short one.
    posix::InjectError(posix::Call::Pwrite, 2, ENOSPC);
    EXPECT_EQ(file.WriteAt(1, Bytes("WXYZ")), DosStatus::FromWord(0x0127));
    EXPECT_EQ(PositionedFile().ReadAt(1, buffer), dosfile::InvalidHandle);
}

TEST_F(PositionedFileTest, RefusedTargets) {
    MakeFile("locked.bin", "x");
    ASSERT_EQ(chmod(Path("locked.bin").c_str(), 0444), 0);
    std::filesystem::create_directory(Path("folder"));
    std::filesystem::create_symlink(Path("locked.bin"), Path("link"));
    std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
    // Nothing holds the other end of this pipe, so an open that waited for a partner would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    struct Case {
        std::string name;
        DosStatus status;
    };
    const Case cases[] = {
        {Name("locked.bin"), dosfile::AccessDenied}, {Name("folder"), dosfile::AccessDenied},
        {Name("link"), dosfile::AccessDenied},       {Name("dangling"), dosfile::AccessDenied},
        {Name("pipe"), dosfile::AccessDenied},       {Name("nodir/x.bin"), dosfile::PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionedFile file;
        EXPECT_EQ(file.Open(c.name), c.status);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
    EXPECT_EQ(testing_support::ReadFile(Path("locked.bin")), "x");
}

// A FIFO or a link put in the file's place after its name was looked at is
// still refused, and the open does not wait for a writer.
TEST_F(PositionedFileTest, SwapBeforeTheOpenIsRefused) {
    for (const bool make_fifo : {true, false}) {
        SCOPED_TRACE(make_fifo);
        const std::string name = MakeFile("swapped", "x");
        // Each pass needs its own first open; otherwise the second pass would go on counting from
        // the first.
        posix::ClearFaults();
        posix::RunBefore(posix::Call::Open, 1, [&] {
            std::filesystem::remove(Path("swapped"));
            if (make_fifo) {
                ASSERT_EQ(mkfifo(Path("swapped").c_str(), 0644), 0);
            } else {
                std::filesystem::create_symlink(Path("elsewhere"), Path("swapped"));
            }
        });
        dosfile::FileHandle handle = -1;
        DosStatus status;
        dosfile::OpenCreateClose(std::int16_t{0}, name, std::int16_t{0}, std::uint16_t{0}, handle, status);
        EXPECT_EQ(status, dosfile::AccessDenied);
        EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
        // Frees the name for the next pass, whose MakeFile must make a plain file there and not
        // meet the FIFO.
        std::filesystem::remove(Path("swapped"));
    }
}

TEST_F(PositionedFileTest, DestructorClosesAndWritingSetsArchive) {
    const std::string name = MakeFile("data.bin", "abc");
    // Starts with no attribute bits, so the 0x20 read at the end comes from the write.
    SetDosAttribute(Path("data.bin"), "0x0");
    {
        PositionedFile file;
        ASSERT_EQ(file.Open(name), DosStatus::Success());
        ASSERT_EQ(file.WriteAt(1, Bytes("z")), DosStatus::Success());
        // Forgets the calls made so far; the one close counted below is then the destructor's, at
        // the end of this block.
        posix::ClearFaults();
    }
    EXPECT_EQ(posix::CallCount(posix::Call::Close), 1);
    EXPECT_EQ(GetfattrValue(Path("data.bin")), "0x20");
}

TEST_F(PositionedFileTest, PositionsBeyondFourGigabytes) {
    const std::string name = MakeFile("sparse.bin");
    // The zero-based offset is 5 GiB, more than 32 bits hold. The shift is done in 64 bits because
    // 5 << 30 overflows an int.
    const std::int64_t position = (std::int64_t{5} << 30) + 1;
    PositionedFile file;
    ASSERT_EQ(file.Open(name), DosStatus::Success());
    ASSERT_EQ(file.WriteAt(position, Bytes("end")), DosStatus::Success());
    std::array<std::uint8_t, 3> buffer{};
    ASSERT_EQ(file.ReadAt(position, buffer), DosStatus::Success());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "end");
    ASSERT_EQ(file.Close(), DosStatus::Success());
    // If write and read both cut the offset to 32 bits, they would meet at 1 GiB and still agree;
    // the size shows the difference. The last of three bytes sits at position + 2, which is also
    // the length.
    EXPECT_EQ(std::filesystem::file_size(Path("sparse.bin")), static_cast<std::uintmax_t>(position + 2));
}

}  // namespace
}  // namespace dosfile_test
