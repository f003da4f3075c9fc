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
constexpr std::uint32_t LastDosError = 0x58;
constexpr std::uint8_t GeneralFailure = 0x0C;
// Not in every SDK's headers.
constexpr std::uint32_t DiskQuotaExceeded = 1295;

}  // namespace

HostResult FromWin32Error(std::uint32_t error, Direction direction) {
    if (error >= FirstCriticalError && error <= LastCriticalError && error != ERROR_SHARING_VIOLATION &&
        error != ERROR_LOCK_VIOLATION) {
        return HostResult::DriveError(static_cast<std::uint8_t>(error - FirstCriticalError));
    }
    switch (error) {
    case ERROR_SUCCESS:
        // A call that failed without saying why.
        return HostResult::DriveError(GeneralFailure);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return HostResult::Refused(0x03);
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DIR_NOT_EMPTY:
        return HostResult::Refused(0x05);
    case ERROR_ALREADY_EXISTS:
        return HostResult::Refused(FileExists);
    case ERROR_DISK_FULL:
    case DiskQuotaExceeded:
        return HostResult::Refused(0x27);
    case ERROR_IO_DEVICE:
        return HostResult::DriveError(direction == Direction::Read ? 0x0B : 0x0A);
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
        return HostResult::DriveError(0x02);
    case ERROR_MEDIA_CHANGED:
        return HostResult::DriveError(0x0F);
    default:
        break;
    }
    if (error <= LastDosError) {
        return HostResult::Refused(static_cast<std::uint8_t>(error));
    }
    return HostResult::DriveError(GeneralFailure);
}

}  // namespace dosfile::win32
