// SPDX-License-Identifier: MIT
// A file's date and time exchanged as two 8-character texts.
#ifndef TALVEK_DOSFILE_DATE_TIME_H
#define TALVEK_DOSFILE_DATE_TIME_H

#include <cstdint>
#include <string>

#include "dosfile/dos_status.h"
#include "dosfile/file_types.h"

namespace dosfile {

// The modes of FileDateTime.
inline constexpr std::int16_t GetDateTime = 1;
inline constexpr std::int16_t SetDateTime = 2;

// The time of day on the 24-hour clock, from the system's clock.
[[nodiscard]] TimeOfDay ReadTimeOfDay();

// mode 1 gets the date and time of the open file into 'MM?DD?YY' and
// 'HH?MM?SS' (the separators stay as the caller put them); mode 2 sets
// them from the texts.
void FileDateTime(const FileHandle& handle, const std::int16_t& mode, std::string& time_text, std::string& date_text,
                  DosStatus& status);

// The packing rules, shared with tests. A text shorter than 8 characters
// packs as 0 and is left unchanged by an unpack.
[[nodiscard]] std::uint16_t PackDate(const std::string& date_text);
[[nodiscard]] std::uint16_t PackTime(const std::string& time_text);
void UnpackDate(std::uint16_t date_word, std::string& date_text);
void UnpackTime(std::uint16_t time_word, std::string& time_text);

}  // namespace dosfile

#endif
