// SPDX-License-Identifier: MIT
// A FAT file system for tests on a machine whose kernel has none: the FAT
// ioctls of the system-call seam answer for one attribute byte, as vfat
// keeps it in the file's directory entry, and can be made to refuse.
#ifndef TALVEK_TESTS_SUPPORT_FAKE_FAT_H
#define TALVEK_TESTS_SUPPORT_FAKE_FAT_H

#include <cstdint>

namespace testing_support {

class FakeFat {
public:
    // Every file the test looks at has this attribute byte from now on.
    explicit FakeFat(std::uint32_t byte);
    ~FakeFat();
    FakeFat(const FakeFat&) = delete;
    FakeFat& operator=(const FakeFat&) = delete;

    std::uint32_t byte = 0;
    // The errno with which every get, or every set, fails, when not 0.
    int refuse_gets = 0;
    int refuse_sets = 0;
    // Sets succeed without a change, as a FAT mounted "quiet" lets a change
    // that it does not allow.
    bool drop_sets = false;
    int sets = 0;
};

}  // namespace testing_support

#endif
