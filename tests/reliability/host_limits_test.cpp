// SPDX-License-Identifier: MIT
// The file services at the system's limits, which the command line (127
// characters) never lets a user reach but the services must still survive:
// a 255-byte name, a 256-byte one, a path just under PATH_MAX and one
// beyond it. Each is answered with success or a clear refusal, and nothing
// is made or removed by a refusal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dosfile/dos_status.h"
#include "dosfile/handle_services.h"
#include "dosfile/name_services.h"
#include "dosfile/positioned_file.h"
#include "tests/support/temp_dir.h"

namespace {

using dosfile::DosStatus;
using testing_support::PathText;

constexpr DosStatus PathNotFound = DosStatus::FromWord(0x0103);
constexpr std::size_t ComponentLength = 200;

// Makes the directory 'base', then the directories of a path of 'length'
// bytes below it one at a time through descriptors, so that it can exceed
// PATH_MAX, and a file at its end; returns the path.
std::string MakeDeepFile(const std::string& base, std::size_t length) {
    std::string path = base;
    EXPECT_EQ(::mkdir(base.c_str(), 0700), 0);
    int directory = ::open(base.c_str(), O_DIRECTORY | O_RDONLY);
    const std::string component(ComponentLength, 'd');
    while (path.size() + ComponentLength + 8 < length) {
        EXPECT_EQ(::mkdirat(directory, component.c_str(), 0700), 0);
        const int next = ::openat(directory, component.c_str(), O_DIRECTORY | O_RDONLY);
        ::close(directory);
        directory = next;
        path += "/" + component;
    }
    const std::string leaf(length - path.size() - 1, 'f');
    const int file = ::openat(directory, leaf.c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(file, 0);
    EXPECT_EQ(::write(file, "data", 4), 4);
    ::close(file);
    ::close(directory);
    return path + "/" + leaf;
}

struct Answers {
    DosStatus attributes;
    DosStatus exists;
    DosStatus open;
    DosStatus positioned_open;
    DosStatus create;
    DosStatus remove;
};

Answers AskEveryService(const std::string& name) {
    Answers answers;
    const std::string path = PathText(name);
    std::uint16_t attributes = 0;
    dosfile::AccessAttributes(path, dosfile::GetMode, attributes, answers.attributes);
    dosfile::TestExists(path, answers.exists);
    dosfile::FileHandle handle = -1;
    dosfile::OpenCreateClose(0, path, 0, 0, handle, answers.open);
    if (answers.open.IsSuccess()) {
        DosStatus closed;
        dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, closed);
    }
    dosfile::PositionedFile file;
    answers.positioned_open = file.Open(path);
    static_cast<void>(file.Close());
    // A create of a name one byte longer than the existing one, in the same place.
    const std::string created = PathText(name + "x");
    dosfile::OpenCreateClose(1, created, 2, 0, handle, answers.create);
    if (answers.create.IsSuccess()) {
        DosStatus closed;
        dosfile::OpenCreateClose(0, std::string(), 0, 0, handle, closed);
        dosfile::DeleteFile(created, closed);
    }
    dosfile::DeleteFile(path, answers.remove);
    return answers;
}

// Removes everything below a directory descriptor, one level at a time
// through descriptors, since the paths may be longer than PATH_MAX.
void RemoveBelow(int directory) {
    DIR* entries = ::fdopendir(::dup(directory));
    ASSERT_NE(entries, nullptr);
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(entries);
    for (const std::string& name : names) {
        const int below = ::openat(directory, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW);
        if (below >= 0) {
            RemoveBelow(below);
            ::close(below);
            EXPECT_EQ(::unlinkat(directory, name.c_str(), AT_REMOVEDIR), 0);
        } else {
            EXPECT_EQ(::unlinkat(directory, name.c_str(), 0), 0);
        }
    }
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

TEST(HostLimits, NamesAndPathsAtTheSystemsLimits) {
    testing_support::TempDir dir;
    const std::string base = dir.path().string();
    const std::string name_255 = dir / std::string(255, 'n');
    testing_support::WriteFile(name_255, "data");
    // PATH_MAX counts the NUL byte: the longest path has one byte less.
    const std::string near_limit = MakeDeepFile(base + "/near", PATH_MAX - 1);
    const std::string beyond_limit = MakeDeepFile(base + "/beyond", PATH_MAX + 300);
    ASSERT_EQ(near_limit.size(), PATH_MAX - 1);

    const DosStatus ok = DosStatus::Success();
    // A name too long for the system: the creating services cannot make it.
    const DosStatus too_long = PathNotFound;
    struct Case {
        const char* what;
        std::string name;
        Answers expected;
    };
    const Case cases[] = {
        {"255-byte name", name_255, {ok, ok, ok, ok, too_long, ok}},
        {"256-byte name", dir / std::string(256, 'n'), {too_long, too_long, too_long, too_long, too_long, too_long}},
        {"path just under PATH_MAX", near_limit, {ok, ok, ok, ok, too_long, ok}},
        {"path beyond PATH_MAX", beyond_limit, {too_long, too_long, too_long, too_long, too_long, too_long}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answers answers = AskEveryService(c.name);
        EXPECT_EQ(answers.attributes, c.expected.attributes) << answers.attributes.Word();
        EXPECT_EQ(answers.exists, c.expected.exists) << answers.exists.Word();
        EXPECT_EQ(answers.open, c.expected.open) << answers.open.Word();
        EXPECT_EQ(answers.positioned_open, c.expected.positioned_open) << answers.positioned_open.Word();
        EXPECT_EQ(answers.create, c.expected.create) << answers.create.Word();
        EXPECT_EQ(answers.remove, c.expected.remove) << answers.remove.Word();
        EXPECT_FALSE(Exists(c.name + "x"));
    }
    EXPECT_FALSE(Exists(name_255));
    EXPECT_FALSE(Exists(near_limit));
    // The file beyond the limit is still there, as its last directory shows:
    // a refusal removes nothing.
    const int directory = ::open(base.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(directory, 0);
    int last = ::dup(directory);
    std::size_t at = base.size() + 1;
    for (std::size_t end = beyond_limit.find('/', at); end != std::string::npos; end = beyond_limit.find('/', at)) {
        const int next = ::openat(last, beyond_limit.substr(at, end - at).c_str(), O_DIRECTORY | O_RDONLY);
        ::close(last);
        last = next;
        at = end + 1;
    }
    struct stat info {};
    EXPECT_EQ(::fstatat(last, beyond_limit.substr(at).c_str(), &info, 0), 0);
    ::close(last);
    RemoveBelow(directory);
    ::close(directory);
}

}  // namespace
