// SPDX-License-Identifier: MIT
// The services that take a file by its name: attributes, existence, delete.
#ifndef TALVEK_DOSFILE_NAME_SERVICES_H
#define TALVEK_DOSFILE_NAME_SERVICES_H

#include <cstdint>
#include <string>

#include "dosfile/dos_status.h"

namespace dosfile {

inline constexpr std::uint16_t ReadOnlyBit = 0x01;
inline constexpr std::uint16_t HiddenBit = 0x02;
inline constexpr std::uint16_t SystemBit = 0x04;
inline constexpr std::uint16_t VolumeLabelBit = 0x08;
inline constexpr std::uint16_t SubdirectoryBit = 0x10;
inline constexpr std::uint16_t ArchiveBit = 0x20;
// The bits that a file carries and a set changes; the volume label and the
// subdirectory bit tell what the entry is.
inline constexpr std::uint16_t ChangeableBits = ReadOnlyBit | HiddenBit | SystemBit | ArchiveBit;

inline constexpr std::int16_t GetMode = 1;
inline constexpr std::int16_t SetMode = 2;

// Names are texts whose characters end with a NUL byte (TargetPath form):
// the characters before the NUL go to the system.

// mode 1 reads the attribute word into attributes; mode 2 sets it from it.
void AccessAttributes(const std::string& name, const std::int16_t& mode, std::uint16_t& attributes, DosStatus& status);
// Which of the ChangeableBits the file's file system can keep for it: a
// change of any other would not last, so the attribute options refuse it.
void KeptAttributes(const std::string& name, std::uint16_t& bits, DosStatus& status);
void DeleteFile(const std::string& name, DosStatus& status);
// Status 0 when an entry matches with find-first mask 0x3F: any entry,
// hidden, system and directories included.
void TestExists(const std::string& name, DosStatus& status);
// As TestExists with mask 0x10: hidden and system entries are not found.
void TestExistsVisible(const std::string& name, DosStatus& status);

}  // namespace dosfile

#endif
