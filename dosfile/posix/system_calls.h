// Every system call of the POSIX file layer goes through here, so that a
// test can make any single call fail with a chosen errno, transfer fewer
// bytes, or run an action (remove the file, say) just before it.
#ifndef TALVEK_DOSFILE_POSIX_SYSTEM_CALLS_H
#define TALVEK_DOSFILE_POSIX_SYSTEM_CALLS_H

#include <cstddef>
#include <functional>

namespace dosfile::posix {

enum class Call {
    Open,
    Close,
    Read,
    Write,
    Pread,
    Pwrite,
    Lseek,
    Fstat,
    Stat,
    Lstat,
    Getxattr,
    Setxattr,
    Fgetxattr,
    Fsetxattr,
    Chmod,
    Unlink,
    Fsync,
    Futimens,
    Opendir,
    Readdir,
};

// The nth call (counted from 1 after the last ClearFaults) of a kind fails
// with errno_value and does nothing.
void InjectError(Call call, int nth, int errno_value);
// The nth read or write of a kind transfers at most 'bytes' bytes.
void InjectShortTransfer(Call call, int nth, std::size_t bytes);
// Runs action just before the nth call of a kind is made.
void RunBefore(Call call, int nth, std::function<void()> action);
// Forgets every injected fault and resets the counts.
void ClearFaults();
// How many calls of a kind were made since the last ClearFaults.
[[nodiscard]] int CallCount(Call call);

}  // namespace dosfile::posix

#endif
