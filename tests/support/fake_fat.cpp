// SPDX-License-Identifier: MIT
// The FAT ioctls answered from one byte.
#include "tests/support/fake_fat.h"

#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "posix/system_calls.h"

namespace testing_support {

FakeFat::FakeFat(std::uint32_t initial) : byte(initial) {
    dosfile::posix::AnswerIoctls([this](int, unsigned long request, std::uint32_t* word) {
        const int refusal = request == FAT_IOCTL_GET_ATTRIBUTES   ? refuse_gets
                            : request == FAT_IOCTL_SET_ATTRIBUTES ? refuse_sets
                                                                  : ENOTTY;
        if (refusal != 0) {
            errno = refusal;
            return -1;
        }
        if (request == FAT_IOCTL_GET_ATTRIBUTES) {
            *word = byte;
        } else {
            ++sets;
            if (!drop_sets) {
                // The kernel keeps the volume label and directory bits itself.
                byte = (*word & 0xE7U) | (byte & 0x18U);
            }
        }
        return 0;
    });
}

FakeFat::~FakeFat() {
    dosfile::posix::AnswerIoctls(nullptr);
}

}  // namespace testing_support
