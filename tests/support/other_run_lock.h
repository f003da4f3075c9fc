// SPDX-License-Identifier: MIT
// Another run's lock on a file, as this program takes it: an flock on an
// open of the other run's own, held for as long as the object lives.
#ifndef TALVEK_TESTS_SUPPORT_OTHER_RUN_LOCK_H
#define TALVEK_TESTS_SUPPORT_OTHER_RUN_LOCK_H

#include <string>

namespace testing_support {

class OtherRunLock {
public:
    enum class Kind { Shared, Exclusive };
    OtherRunLock(const std::string& path, Kind kind);
    ~OtherRunLock();
    OtherRunLock(const OtherRunLock&) = delete;
    OtherRunLock& operator=(const OtherRunLock&) = delete;

    // Whether another run could take a lock of this kind on the file now.
    [[nodiscard]] static bool CouldTake(const std::string& path, Kind kind);

private:
    int fd_;
};

}  // namespace testing_support

#endif
