// SPDX-License-Identifier: MIT
// The lock a run holds on its target: another run's lock refuses it with a
// sharing violation, this process's own opens of the file still work, and
// the number of the file's names is read through it.
#include "dosfile/file_lock.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "dosfile/handle_services.h"
#include "dosfile/positioned_file.h"
#include "tests/dosfile/dosfile_fixture.h"
#include "tests/support/other_run_lock.h"

namespace dosfile_test {
namespace {

using dosfile::DosStatus;
using dosfile::FileLock;
using dosfile::LockKind;
using testing_support::OtherRunLock;
namespace posix = dosfile::posix;

using FileLockTest = DosFileTest;

TEST_F(FileLockTest, AnotherRunsLockRefusesWithASharingViolation) {
    const struct {
        const char* what;
        OtherRunLock::Kind other;
        LockKind kind;
        bool taken;
    } cases[] = {
        {"a writer after a writer", OtherRunLock::Kind::Exclusive, LockKind::Exclusive, false},
        {"a writer after a reader", OtherRunLock::Kind::Shared, LockKind::Exclusive, false},
        {"a reader after a writer", OtherRunLock::Kind::Exclusive, LockKind::Shared, false},
        {"a reader after a reader", OtherRunLock::Kind::Shared, LockKind::Shared, true},
    };
    const std::string name = MakeFile("data.bin", "abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OtherRunLock other(Path("data.bin"), c.other);
        FileLock lock;
        EXPECT_EQ(lock.Take(name, c.kind), c.taken ? DosStatus::Success() : dosfile::SharingViolation);
        EXPECT_EQ(dosfile::SharingViolation.Word(), 0x0120);
    }
    // Once the other run is gone, the lock is there to be had.
    FileLock lock;
    EXPECT_EQ(lock.Take(name, LockKind::Exclusive), DosStatus::Success());
}

TEST_F(FileLockTest, HeldUntilGivenUpWhileTheRunsOwnOpensStillWork) {
    const std::string name = MakeFile("data.bin", "abcdef");
    {
        FileLock lock;
        ASSERT_EQ(lock.Take(name, LockKind::Exclusive), DosStatus::Success());
        EXPECT_FALSE(OtherRunLock::CouldTake(Path("data.bin"), OtherRunLock::Kind::Shared));

        dosfile::PositionedFile file;
        ASSERT_EQ(file.Open(name), DosStatus::Success());
        const std::array<std::uint8_t, 2> bytes{'X', 'Y'};
        EXPECT_EQ(file.WriteAt(1, bytes), DosStatus::Success());
        EXPECT_EQ(file.Close(), DosStatus::Success());
        dosfile::FileHandle handle = -1;
        DosStatus status;
        dosfile::OpenCreateClose(2, name, 2, 0, handle, status);
        EXPECT_EQ(status, DosStatus::Success());
        dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, status);
    }
    EXPECT_TRUE(OtherRunLock::CouldTake(Path("data.bin"), OtherRunLock::Kind::Exclusive));
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "XYcdef");
}

TEST_F(FileLockTest, WhatCannotBeLocked) {
    MakeFile("data.bin", "abc");
    std::filesystem::create_directory(Path("folder"));
    std::filesystem::create_symlink(Path("data.bin"), Path("link.bin"));
    const struct {
        const char* what;
        std::string name;
        std::optional<int> flock_errno;
        DosStatus status;
    } cases[] = {
        {"a missing file", Name("gone.bin"), std::nullopt, dosfile::FileNotFound},
        {"a directory", Name("folder"), std::nullopt, dosfile::AccessDenied},
        {"a link to the file", Name("link.bin"), std::nullopt, dosfile::AccessDenied},
        {"another run, as the system says it", Name("data.bin"), EWOULDBLOCK, dosfile::SharingViolation},
        // The run goes on as it always did where no lock can be had.
        {"a file system without locks", Name("data.bin"), ENOLCK, DosStatus::Success()},
        {"a lock the system does not offer", Name("data.bin"), EOPNOTSUPP, DosStatus::Success()},
        {"a lock that fails otherwise", Name("data.bin"), EIO, DosStatus::CriticalCode(0x0B)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        posix::ClearFaults();
        if (c.flock_errno) {
            posix::InjectError(posix::Call::Flock, 1, *c.flock_errno);
        }
        FileLock lock;
        EXPECT_EQ(lock.Take(c.name, LockKind::Exclusive), c.status);
        if (!c.status.IsSuccess()) {
            // A refused lock keeps no descriptor open.
            EXPECT_EQ(posix::CallCount(posix::Call::Close), posix::CallCount(posix::Call::Open));
        }
    }
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "abc");
}

// NFS refuses an exclusive flock on a read-only open with EBADF: the lock
// is then taken through an open for writing, and is really held.
TEST_F(FileLockTest, AnExclusiveLockThatNeedsAnOpenForWritingGetsOne) {
    const std::string name = MakeFile("data.bin", "abc");
    posix::InjectError(posix::Call::Flock, 1, EBADF);
    FileLock lock;
    EXPECT_EQ(lock.Take(name, LockKind::Exclusive), DosStatus::Success());
    EXPECT_EQ(posix::CallCount(posix::Call::Flock), 2);
    EXPECT_FALSE(OtherRunLock::CouldTake(Path("data.bin"), OtherRunLock::Kind::Shared));
    // A shared lock needs no such open: the answer stands.
    posix::ClearFaults();
    posix::InjectError(posix::Call::Flock, 1, EBADF);
    FileLock reader;
    EXPECT_EQ(reader.Take(name, LockKind::Shared), dosfile::InvalidHandle);
    EXPECT_EQ(testing_support::ReadFile(Path("data.bin")), "abc");
}

TEST_F(FileLockTest, CountsTheNamesOfTheLockedFile) {
    const std::string name = MakeFile("data.bin", "abc");
    FileLock lock;
    std::uint32_t names = 0;
    EXPECT_EQ(lock.CountNames(names), dosfile::InvalidHandle);
    ASSERT_EQ(lock.Take(name, LockKind::Exclusive), DosStatus::Success());
    EXPECT_EQ(lock.CountNames(names), DosStatus::Success());
    EXPECT_EQ(names, 1U);
    std::filesystem::create_hard_link(Path("data.bin"), Path("other name.bin"));
    EXPECT_EQ(lock.CountNames(names), DosStatus::Success());
    EXPECT_EQ(names, 2U);
}

}  // namespace
}  // namespace dosfile_test
