// SPDX-License-Identifier: MIT
// The dosfile layer: the DOS-shaped file services (by name, by handle,
// date and time, positioned access, the placeholder of "/d", the command
// tail and the text services), each run in its guarded frame over the host
// seam, whose header and whose system layers (posix/, win32/) are private
// to this library: no layer above reaches the system but through these
// services. It may use the console layer.
//
// The 16-bit result word of every file service, and every DOS code that
// goes into it, each named once here: the host layers, their error tables,
// the services and the operations all speak of them by these names.
#ifndef TALVEK_DOSFILE_DOS_STATUS_H
#define TALVEK_DOSFILE_DOS_STATUS_H

#include <cstdint>

namespace dosfile {

// DOS's error codes: what the system answers when it refuses a call. Windows
// kept the numbering, so its own codes up to HighestDosError are these.
enum class DosError : std::uint8_t {
    // A refusal that gave no code at all; TransferBlock reports it as 0x01FF.
    NoCode = 0x00,
    InvalidFunction = 0x01,
    FileNotFound = 0x02,
    PathNotFound = 0x03,
    TooManyOpenFiles = 0x04,
    AccessDenied = 0x05,
    InvalidHandle = 0x06,
    InsufficientMemory = 0x08,
    InvalidAccessCode = 0x0C,
    // What a find-first answers when nothing matches.
    NoMoreFiles = 0x12,
    SeekError = 0x19,
    // A read that the device could not complete: what a short read reports.
    ReadFault = 0x1E,
    // Windows's answers for a file that another program holds open or locked.
    SharingViolation = 0x20,
    LockViolation = 0x21,
    DiskFull = 0x27,
    // Only a create that asks for a new entry is refused so.
    FileExists = 0x50,
    // Not DOS's own: the entry that a delete removed no longer named the
    // file it had looked at (someone who may write the folder put another
    // file there in the instant between), so that file is not deleted.
    EntryReplaced = 0x60,
    // Not DOS's own either: the file that a delete removed a name of has
    // another name still (someone gave it one since it was looked at).
    NameRemains = 0x61,
};

inline constexpr std::uint8_t HighestDosError = 0x58;

// The codes of DOS's critical-error (drive error) interrupt.
enum class CriticalError : std::uint8_t {
    WriteProtected = 0x00,
    UnknownUnit = 0x01,
    NotReady = 0x02,
    UnknownCommand = 0x03,
    DataError = 0x04,
    BadRequestLength = 0x05,
    SeekError = 0x06,
    UnknownMedium = 0x07,
    SectorNotFound = 0x08,
    OutOfPaper = 0x09,
    WriteFault = 0x0A,
    ReadFault = 0x0B,
    GeneralFailure = 0x0C,
    InvalidDiskChange = 0x0F,
};

// The DOS error code with which the system fails a call after a drive
// error: 0x13 plus the critical code, as DOS's extended errors number them.
[[nodiscard]] constexpr std::uint8_t RefusalAfter(CriticalError code) {
    return static_cast<std::uint8_t>(0x13 + static_cast<std::uint8_t>(code));
}

// What the trap keeps for a write-protected disk in the services that
// record it: the code itself, 0, would read as no error at all.
inline constexpr std::uint8_t WriteProtectedRecord = 0xFF;

// The codes with which a service refuses its own argument before any call
// to the system; each service gives them its own meaning.
enum class ArgumentError : std::uint8_t {
    UnknownOpenCode = 0x01,      // OpenCreateClose
    UnknownDateTimeMode = 0x01,  // FileDateTime
    ShortDateTimeText = 0x02,    // FileDateTime
    UnknownTransferCode = 0x03,  // TransferBlock
};

// 0 success; 1 to 3 an argument a service refused; 1 to 0xFF a critical
// (drive) error code; 0x0100 plus the DOS error code of a refused call.
class DosStatus {
public:
    constexpr DosStatus() = default;

    static constexpr DosStatus Success() { return DosStatus(0); }
    static constexpr DosStatus ArgumentCode(ArgumentError code) { return DosStatus(static_cast<std::uint8_t>(code)); }
    // The code that the trap recorded: a critical code, or WriteProtectedRecord.
    static constexpr DosStatus CriticalCode(std::uint8_t code) { return DosStatus(code); }
    static constexpr DosStatus CriticalCode(CriticalError code) {
        return CriticalCode(static_cast<std::uint8_t>(code));
    }
    static constexpr DosStatus Refused(std::uint8_t dos_error) {
        return DosStatus(static_cast<std::uint16_t>(0x0100 | dos_error));
    }
    static constexpr DosStatus Refused(DosError dos_error) { return Refused(static_cast<std::uint8_t>(dos_error)); }
    static constexpr DosStatus FromWord(std::uint16_t word) { return DosStatus(word); }

    [[nodiscard]] constexpr bool IsSuccess() const { return word_ == 0; }
    [[nodiscard]] constexpr std::uint16_t Word() const { return word_; }
    // The word as the program prints it: a 16-bit signed number.
    [[nodiscard]] constexpr std::int16_t Signed() const { return static_cast<std::int16_t>(word_); }

    friend constexpr bool operator==(DosStatus, DosStatus) = default;

private:
    constexpr explicit DosStatus(std::uint16_t word) : word_(word) {}
    std::uint16_t word_ = 0;
};

inline constexpr DosStatus FileNotFound = DosStatus::Refused(DosError::FileNotFound);
inline constexpr DosStatus PathNotFound = DosStatus::Refused(DosError::PathNotFound);
inline constexpr DosStatus AccessDenied = DosStatus::Refused(DosError::AccessDenied);
inline constexpr DosStatus InvalidHandle = DosStatus::Refused(DosError::InvalidHandle);
inline constexpr DosStatus InsufficientMemory = DosStatus::Refused(DosError::InsufficientMemory);
// What a run that finds the file held by another one is told.
inline constexpr DosStatus SharingViolation = DosStatus::Refused(DosError::SharingViolation);
inline constexpr DosStatus EntryReplaced = DosStatus::Refused(DosError::EntryReplaced);
inline constexpr DosStatus NameRemains = DosStatus::Refused(DosError::NameRemains);
inline constexpr DosStatus FileExists = DosStatus::Refused(DosError::FileExists);
// TransferBlock's status for a refusal that gave no code.
inline constexpr DosStatus RefusedWithoutCode = DosStatus::FromWord(0x01FF);

}  // namespace dosfile

#endif
