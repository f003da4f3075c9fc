// SPDX-License-Identifier: MIT
// Runs the whole program in-process on a command line, in a fresh folder
// that is the working directory for the test, and keeps the final screen.
#ifndef TALVEK_TESTS_SUPPORT_PROGRAM_RUN_H
#define TALVEK_TESTS_SUPPORT_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/ending.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_console.h"

namespace testing_support {

class ProgramRun : public ::testing::Test {
protected:
    ProgramRun();
    ~ProgramRun() override;

    // Runs the program with the text typed after its name; keys are typed
    // at the confirmation, one entry a key. Returns row 1.
    std::string Run(const std::string& typed, const std::vector<std::string>& keys = {});

    // A row of the last run's final screen (1-based), trailing blanks dropped.
    [[nodiscard]] const std::string& Row(int row) const { return rows_[static_cast<std::size_t>(row - 1)]; }

    void MakeFile(const std::string& name, const std::string& bytes = "hello");
    void MakeReadOnly(const std::string& name);
    // The attribute word as the xattr and mode bits hold it, read directly.
    [[nodiscard]] std::string DosAttribText(const std::string& name) const;
    [[nodiscard]] unsigned Mode(const std::string& name) const;

    TempDir dir_;
    console::ExitStatus status_ = console::ExitStatus::Success;
    std::vector<std::string> rows_;
    int bells_ = 0;

private:
    std::filesystem::path previous_;
};

}  // namespace testing_support

#endif
