// SPDX-License-Identifier: MIT
// A fresh folder and a clean fault table for every test of the file layer,
// and helpers that look at files the way the system shows them.
#ifndef TALVEK_TESTS_DOSFILE_DOSFILE_FIXTURE_H
#define TALVEK_TESTS_DOSFILE_DOSFILE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "posix/system_calls.h"
#include "tests/support/temp_dir.h"

namespace dosfile_test {

class DosFileTest : public ::testing::Test {
protected:
    void SetUp() override { dosfile::posix::ClearFaults(); }
    void TearDown() override { dosfile::posix::ClearFaults(); }

    // The full path of a name in the folder, and the same in TargetPath form.
    [[nodiscard]] std::string Path(std::string_view name) const { return dir_ / name; }
    [[nodiscard]] std::string Name(std::string_view name) const { return testing_support::PathText(Path(name)); }
    // Makes a file with the given content and returns its TargetPath form.
    std::string MakeFile(std::string_view name, std::string_view content = "") const;

    testing_support::TempDir dir_;
};

// The raw value of user.DOSATTRIB, or nothing when the file has none.
[[nodiscard]] std::optional<std::string> DosAttribute(const std::string& path);
void SetDosAttribute(const std::string& path, std::string_view value);
// What `getfattr -n user.DOSATTRIB --only-values` prints, or "" without one.
[[nodiscard]] std::string GetfattrValue(const std::string& path);
[[nodiscard]] mode_t PermissionBits(const std::string& path);
// Gives a file this local modification time.
void StampLocal(const std::string& path, int year, int month, int day, int hour, int minute, int second,
                long nanoseconds = 0);
void StampExact(const std::string& path, struct timespec modified);
[[nodiscard]] struct timespec ModifiedTime(const std::string& path);
[[nodiscard]] std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second);

}  // namespace dosfile_test

#endif
