// SPDX-License-Identifier: MIT
// A fresh temporary folder per test, removed with everything in it.
#ifndef TALVEK_TESTS_SUPPORT_TEMP_DIR_H
#define TALVEK_TESTS_SUPPORT_TEMP_DIR_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The full path of a name inside the folder.
    [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, std::string_view bytes);
[[nodiscard]] std::string ReadFile(const std::string& path);

// The name in TargetPath form: its characters, then a NUL byte.
[[nodiscard]] inline std::string PathText(std::string_view name) {
    std::string text(name);
    text += '\0';
    return text;
}

}  // namespace testing_support

#endif
