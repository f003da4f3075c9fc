// How a refused POSIX call reads in DOS terms: a DOS error code where DOS
// would have refused the call, a critical (drive) error code where DOS
// would have raised its critical-error interrupt.
#include "posix/errno_table.h"

#include <cerrno>

namespace dosfile::posix {

HostResult FromErrno(int errno_value, Direction direction, Missing missing) {
    switch (errno_value) {
    case ENOENT:
        return HostResult::Refused(missing == Missing::File ? 0x02 : 0x03);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return HostResult::Refused(0x03);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return HostResult::Refused(0x05);
    case EMFILE:
    case ENFILE:
        return HostResult::Refused(0x04);
    case EBADF:
        return HostResult::Refused(0x06);
    case EEXIST:
        // Only an exclusive create asks for an entry not to exist.
        return HostResult::Refused(FileExists);
    case ENOSPC:
    case EDQUOT:
        return HostResult::Refused(0x27);
    case EROFS:
        return HostResult::DriveError(0x00);
    case EIO:
        return HostResult::DriveError(direction == Direction::Read ? 0x0B : 0x0A);
    case ENXIO:
    case ENOMEDIUM:
        return HostResult::DriveError(0x02);
    default:
        return HostResult::DriveError(0x0C);
    }
}

}  // namespace dosfile::posix
