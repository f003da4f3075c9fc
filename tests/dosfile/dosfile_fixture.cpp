// SPDX-License-Identifier: MIT
// Helpers for the tests of the file layer.
#include "tests/dosfile/dosfile_fixture.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace dosfile_test {

// Sets up files and reads them back through direct system calls, so a test can check a service
// against an independent answer. Setters and readers work in pairs on the same path, and
// StampLocal goes through LocalMoment to StampExact. The void setters use ASSERT, which ends only
// the helper itself, so the calling test runs on after a failure.
std::string DosFileTest::MakeFile(std::string_view name, std::string_view content) const {
    testing_support::WriteFile(Path(name), content);
    return Name(name);
}

std::optional<std::string> DosAttribute(const std::string& path) {
    std::array<char, 1024> buffer{};
    // The l form reads a symbolic link itself, not its target. A value longer than the buffer
    // makes the call fail, so it also comes back as nullopt.
    const ssize_t size = lgetxattr(path.c_str(), "user.DOSATTRIB", buffer.data(), buffer.size());
    if (size < 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(size));
}

void SetDosAttribute(const std::string& path, std::string_view value) {
    ASSERT_EQ(lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

std::string GetfattrValue(const std::string& path) {
    const std::string command = "getfattr --absolute-names -n user.DOSATTRIB --only-values '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 128> buffer{};
    std::size_t got = 0;
    // A popen that failed leaves the pointer null: the loop is skipped, pclose is not called and
    // the result is "".
    while (pipe && (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
        output.append(buffer.data(), got);
    }
    return output;
}

mode_t PermissionBits(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1, mktime works out itself whether daylight saving time applies at that moment.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

void StampExact(const std::string& path, struct timespec modified) {
    const std::array<struct timespec, 2> times{modified, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
}

void StampLocal(const std::string& path, int year, int month, int day, int hour, int minute, int second,
                long nanoseconds) {
    StampExact(path, timespec{LocalMoment(year, month, day, hour, minute, second), nanoseconds});
}

struct timespec ModifiedTime(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

}  // namespace dosfile_test
