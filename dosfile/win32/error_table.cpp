// SPDX-License-Identifier: MIT
// How a refused Win32 call reads in DOS terms. Windows kept DOS's numbering:
// codes 1 to 0x58 are DOS's own extended errors, and among them 0x13 to
// 0x22 are the critical (drive) errors, 0x13 above their INT 24h code.
// Only the newer codes need a place of their own.
#include "win32/error_table.h"

#include <windows.h>

namespace dosfile::win32 {

namespace {

constexpr std::uint32_t FirstCriticalError = ERROR_WRITE_PROTECT;  // critical code 0
constexpr std::uint32_t LastCriticalError = ERROR_WRONG_DISK;      // critical code 0x0F
// Not in every SDK's headers.
constexpr std::uint32_t DiskQuotaExceeded = 1295;

}  // namespace

HostResult FromWin32Error(std::uint32_t error, Direction direction) {
    if (error >= FirstCriticalError && error <= LastCriticalError && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION) {
        return HostResult::DriveError(static_cast<CriticalError>(error - FirstCriticalError));
    }
    switch (error) {
    case ERROR_SUCCESS:
        // A call that failed without saying why.
        return HostResult::DriveError(CriticalError::GeneralFailure);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return HostResult::Refused(DosError::PathNotFound);
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DIR_NOT_EMPTY:
        return HostResult::Refused(DosError::AccessDenied);
    case ERROR_ALREADY_EXISTS:
        return HostResult::Refused(DosError::FileExists);
    case ERROR_DISK_FULL:
    case DiskQuotaExceeded:
        return HostResult::Refused(DosError::DiskFull);
    case ERROR_IO_DEVICE:
        return HostResult::DriveError(direction == Direction::Read ? CriticalError::ReadFault
                                                                   : CriticalError::WriteFault);
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
        return HostResult::DriveError(CriticalError::NotReady);
    case ERROR_MEDIA_CHANGED:
        return HostResult::DriveError(CriticalError::InvalidDiskChange);
    default:
        break;
    }
    if (error <= HighestDosError) {
        return HostResult::Refused(static_cast<DosError>(error));
    }
    return HostResult::DriveError(CriticalError::GeneralFailure);
}

}  // namespace dosfile::win32
