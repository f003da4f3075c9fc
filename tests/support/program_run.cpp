// SPDX-License-Identifier: MIT
// In-process runs of the whole program for tests.
#include "tests/support/program_run.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include "dosfile/text_services.h"
#include "frontend/startup.h"

namespace testing_support {

// Moves the whole process into the test's folder and back, so that plain file names typed to the
// program land there. Run feeds scripted keys to a fresh console and keeps the status, screen rows
// and bell count of that run for the test to check.
ProgramRun::ProgramRun() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
}

ProgramRun::~ProgramRun() {
    // The body runs before dir_ is destroyed, so the folder is no longer the working directory
    // when it is removed.
    std::filesystem::current_path(previous_);
}

std::string ProgramRun::Run(const std::string& typed, const std::vector<std::string>& keys) {
    TestConsole tc;
    for (const std::string& key : keys) {
        tc.keys.Add(key);
    }
    const std::string tail = " " + typed;
    status_ = frontend::RunProgram(tc.console, dosfile::ProgramTail{tail, tail});
    rows_ = tc.Rows();
    bells_ = tc.screen().BellCount();
    return rows_[0];
}

void ProgramRun::MakeFile(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
}

void ProgramRun::MakeReadOnly(const std::string& name) {
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0444), 0);
}

std::string ProgramRun::DosAttribText(const std::string& name) const {
    char value[64] = {};
    const ssize_t length = ::getxattr((dir_ / name).c_str(), "user.DOSATTRIB", value, sizeof value);
    // A value longer than 64 bytes also reads as (none), since getxattr then fails.
    return length < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(length));
}

unsigned ProgramRun::Mode(const std::string& name) const {
    struct stat info {};
    return ::stat((dir_ / name).c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
}

}  // namespace testing_support
