// SPDX-License-Identifier: MIT
// Another run's lock, through flock as the program's own lock goes.
#include "tests/support/other_run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace testing_support {

namespace {

int Operation(OtherRunLock::Kind kind) {
    // LOCK_NB makes a conflicting lock fail at once instead of hanging the test.
    return (kind == OtherRunLock::Kind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
}

}  // namespace

// An flock belongs to the open, not the process, so this separate open conflicts with the
// program's own even within one process.
OtherRunLock::OtherRunLock(const std::string& path, Kind kind) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, Operation(kind)), 0) << path;
}

OtherRunLock::~OtherRunLock() {
    ::close(fd_);
}

bool OtherRunLock::CouldTake(const std::string& path, Kind kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A lock won here lasts only until the close below, so the probe leaves nothing held.
    const bool taken = fd >= 0 && ::flock(fd, Operation(kind)) == 0;
    ::close(fd);
    return taken;
}

}  // namespace testing_support
