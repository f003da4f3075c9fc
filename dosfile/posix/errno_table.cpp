// SPDX-License-Identifier: MIT
// How a refused POSIX call reads in DOS terms: a DOS error code where DOS
// would have refused the call, a critical (drive) error code where DOS
// would have raised its critical-error interrupt.
#include "posix/errno_table.h"

#include <cerrno>

namespace dosfile::posix {

HostResult FromErrno(int errno_value, Direction direction, Missing missing) {
    switch (errno_value) {
    case ENOENT:
        return HostResult::Refused(missing == Missing::File ? DosError::FileNotFound : DosError::PathNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return HostResult::Refused(DosError::PathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return HostResult::Refused(DosError::AccessDenied);
    case EMFILE:
    case ENFILE:
        return HostResult::Refused(DosError::TooManyOpenFiles);
    case EBADF:
        return HostResult::Refused(DosError::InvalidHandle);
    case EEXIST:
        // Only an exclusive create asks for an entry not to exist.
        return HostResult::Refused(DosError::FileExists);
    case EWOULDBLOCK:
        // Only a lock taken without waiting answers so: another run holds it.
        return HostResult::Refused(DosError::SharingViolation);
    case ENOSPC:
    case EDQUOT:
        return HostResult::Refused(DosError::DiskFull);
    case EROFS:
        return HostResult::DriveError(CriticalError::WriteProtected);
    case EIO:
        return HostResult::DriveError(direction == Direction::Read ? CriticalError::ReadFault
                                                                   : CriticalError::WriteFault);
    case ENXIO:
    case ENOMEDIUM:
        return HostResult::DriveError(CriticalError::NotReady);
    default:
        return HostResult::DriveError(CriticalError::GeneralFailure);
    }
}

}  // namespace dosfile::posix
