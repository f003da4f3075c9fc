// SPDX-License-Identifier: MIT
// The file date and time service: the system's packed words exchanged as
// 'MM?DD?YY' and 'HH?MM?SS' texts, in the guarded frame.
#include "dosfile/date_time.h"

#include "private/guarded_call.h"

namespace dosfile {

namespace {

constexpr std::size_t TextLength = 8;

// A field's value from its two characters, which are not checked to be
// digits: the first may lie beyond '9' for the years from 2000 on.
int FieldValue(const std::string& text, std::size_t at) {
    const auto code = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(text[i])); };
    return (code(at) - 0x30) * 10 + (code(at + 1) - 0x30);
}

void WriteField(std::string& text, std::size_t at, int value) {
    text[at] = static_cast<char>(0x30 + value / 10);
    text[at + 1] = static_cast<char>(0x30 + value % 10);
}

// Three field values into one word in 16-bit arithmetic, with the carries
// that addition gives: an out-of-range field spills into its neighbour.
std::uint16_t PackWord(int high, int high_shift, int middle, int middle_shift, int low) {
    return static_cast<std::uint16_t>(high * (1 << high_shift) + middle * (1 << middle_shift) + low);
}

}  // namespace

// 'MM?DD?YY' holds the month first, the packed word the year first.
std::uint16_t PackDate(const std::string& date_text) {
    if (date_text.size() < TextLength) {
        return 0;
    }
    return PackWord(FieldValue(date_text, 6) - 80, 9, FieldValue(date_text, 0), 5, FieldValue(date_text, 3));
}

// Odd seconds round down: the word keeps two-second steps.
std::uint16_t PackTime(const std::string& time_text) {
    if (time_text.size() < TextLength) {
        return 0;
    }
    return PackWord(FieldValue(time_text, 0), 11, FieldValue(time_text, 3), 5, FieldValue(time_text, 6) / 2);
}

void UnpackDate(std::uint16_t date_word, std::string& date_text) {
    if (date_text.size() < TextLength) {
        return;
    }
    WriteField(date_text, 0, (date_word >> 5) & 0x0F);
    WriteField(date_text, 3, date_word & 0x1F);
    WriteField(date_text, 6, (date_word >> 9) + 80);
}

void UnpackTime(std::uint16_t time_word, std::string& time_text) {
    if (time_text.size() < TextLength) {
        return;
    }
    WriteField(time_text, 0, time_word >> 11);
    WriteField(time_text, 3, (time_word >> 5) & 0x3F);
    WriteField(time_text, 6, (time_word & 0x1F) * 2);
}

TimeOfDay ReadTimeOfDay() {
    return host::CurrentTimeOfDay();
}

void FileDateTime(const FileHandle& handle, const std::int16_t& mode, std::string& time_text, std::string& date_text,
                  DosStatus& status) {
    GuardedCall call(FileDateTimeTraits);
    if (date_text.size() < TextLength || time_text.size() < TextLength) {
        call.RefuseArgument(ArgumentError::ShortDateTimeText);
    } else if (mode == GetDateTime) {
        std::uint16_t date_word = 0;
        std::uint16_t time_word = 0;
        if (call.Step(host::GetFileTime(handle, date_word, time_word))) {
            UnpackDate(date_word, date_text);
            UnpackTime(time_word, time_text);
        }
    } else if (mode == SetDateTime) {
        call.Step(host::SetFileTime(handle, PackDate(date_text), PackTime(time_text)));
    } else {
        call.RefuseArgument(ArgumentError::UnknownDateTimeMode);
    }
    status = call.Status();
}

}  // namespace dosfile
