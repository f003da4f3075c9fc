// SPDX-License-Identifier: MIT
// The attributes that FAT and NTFS keep themselves, read and changed
// through the file's descriptor: FAT's attribute byte through the ioctls of
// <linux/msdos_fs.h> (vfat, msdos, and exfat where it answers them), NTFS's
// file attribute word through the extended attribute that ntfs-3g and the
// kernel's ntfs3 driver both give. These are what Windows reads.
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "posix/posix_host.h"
#include "posix/system_calls.h"

namespace dosfile::posix {

namespace {

constexpr const char* NtfsWordBigEndian = "system.ntfs_attrib_be";
constexpr const char* NtfsWordLittleEndian = "system.ntfs_attrib";
// Windows' "no other attribute", which NTFS keeps when nothing else is set.
constexpr std::uint32_t NtfsNormalBit = 0x80;

// An answer that says "not this file system": no such ioctl (ENOTTY; a FUSE
// file system without ioctls, ntfs-3g among them, says ENOSYS or EINVAL),
// or no such extended attribute.
bool NoSuchIoctl(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool NoSuchAttribute(int error) {
    return error == ENODATA || error == EOPNOTSUPP || error == ENOSYS || error == ERANGE;
}

// The NTFS word of the file in the given byte order. 'answer' is the errno
// of a file system that has no word of that name, 0 when it has one.
HostResult ReadNtfsWord(int fd, const char* name, bool big_endian, int& answer, std::uint32_t& word) {
    std::array<std::uint8_t, 4> bytes{};
    const ssize_t size = Fgetxattr(fd, name, bytes.data(), bytes.size());
    if (size < 0 && !NoSuchAttribute(errno)) {
        return LastError(Direction::Read);
    }
    answer = size < 0 ? errno : (size == static_cast<ssize_t>(bytes.size()) ? 0 : ERANGE);
    word = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const std::size_t shift = 8 * (big_endian ? bytes.size() - 1 - index : index);
        word |= std::uint32_t{bytes[index]} << shift;
    }
    return HostResult::Ok();
}

HostResult WriteNtfsWord(int fd, bool big_endian, std::uint32_t word) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const std::size_t shift = 8 * (big_endian ? bytes.size() - 1 - index : index);
        bytes[index] = static_cast<std::uint8_t>(word >> shift);
    }
    return Fsetxattr(fd, big_endian ? NtfsWordBigEndian : NtfsWordLittleEndian, bytes.data(), bytes.size()) == 0
               ? HostResult::Ok()
               : LastError(Direction::Write);
}

// The word with these four bits in place of its own. On NTFS "normal" is
// allowed only alone, and a word with no bits left is what NTFS stores as
// normal itself.
std::uint32_t WithBits(const OwnAttributes& own, std::uint16_t bits) {
    std::uint32_t word = (own.word & ~std::uint32_t{ChangeableBits}) | (bits & ChangeableBits);
    if (own.kind != OwnAttributes::Kind::Fat && (word & ~NtfsNormalBit) != 0) {
        word &= ~NtfsNormalBit;
    }
    return word;
}

}  // namespace

HostResult ReadOwnAttributes(int fd, OwnAttributes& own) {
    own = OwnAttributes{};
    std::uint32_t word = 0;
    if (Ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &word) == 0) {
        own = OwnAttributes{OwnAttributes::Kind::Fat, word};
        return HostResult::Ok();
    }
    if (!NoSuchIoctl(errno)) {
        return LastError(Direction::Read);
    }
    int answer = 0;
    HostResult result = ReadNtfsWord(fd, NtfsWordBigEndian, true, answer, word);
    // The ntfs3 of older kernels has only the little-endian form, and
    // answers for every other name that it has no such attribute; a file
    // system that has no such names at all (ENOTSUP) is not asked again.
    OwnAttributes::Kind kind = OwnAttributes::Kind::NtfsBigEndian;
    if (result.IsOk() && answer == ENODATA) {
        kind = OwnAttributes::Kind::NtfsLittleEndian;
        result = ReadNtfsWord(fd, NtfsWordLittleEndian, false, answer, word);
    }
    if (result.IsOk() && answer == 0) {
        own = OwnAttributes{kind, word};
    }
    return result;
}

HostResult WriteOwnAttributes(int fd, const OwnAttributes& own, std::uint16_t bits) {
    std::uint32_t word = WithBits(own, bits);
    if (word == own.word) {
        // On FAT a set rewrites the entry's creation time as well.
        return HostResult::Ok();
    }
    HostResult result = HostResult::Ok();
    if (own.kind == OwnAttributes::Kind::Fat) {
        result = Ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &word) == 0 ? HostResult::Ok() : LastError(Direction::Write);
    } else {
        result = WriteNtfsWord(fd, own.kind == OwnAttributes::Kind::NtfsBigEndian, word);
    }
    if (!result.IsOk()) {
        return result;
    }
    // A FAT mounted "quiet" takes a change it may not make without a word,
    // and a driver may drop a bit it does not keep: only what reads back
    // counts as done.
    OwnAttributes now;
    result = ReadOwnAttributes(fd, now);
    if (!result.IsOk()) {
        return result;
    }
    return now.kind == own.kind && (now.word & ChangeableBits) == (bits & ChangeableBits)
               ? HostResult::Ok()
               : HostResult::Refused(DosError::AccessDenied);
}

}  // namespace dosfile::posix
