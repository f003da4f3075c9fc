// SPDX-License-Identifier: MIT
// Every system call of the POSIX file layer goes through here, so that a
// test can make any single call fail with a chosen errno, transfer fewer
// bytes, or run an action (remove the file, say) just before it.
#ifndef TALVEK_DOSFILE_POSIX_SYSTEM_CALLS_H
#define TALVEK_DOSFILE_POSIX_SYSTEM_CALLS_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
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
    Closedir,
    Fcntl,
    Flock,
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

// The wrappers: the same arguments and results as the system calls of the
// same name, with EINTR retried (except on close, where a retry could close
// a descriptor that another open has been given meanwhile). Getxattr,
// Setxattr and Chmod never follow a symbolic link in the last component
// (lgetxattr, lsetxattr; Chmod is only called after lstat has seen no link).
int Open(const char* path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buffer, std::size_t count);
ssize_t Write(int fd, const void* buffer, std::size_t count);
ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
off_t Lseek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat* info);
int Stat(const char* path, struct stat* info);
int Lstat(const char* path, struct stat* info);
ssize_t Getxattr(const char* path, const char* name, void* value, std::size_t size);
int Setxattr(const char* path, const char* name, const void* value, std::size_t size);
ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size);
int Fsetxattr(int fd, const char* name, const void* value, std::size_t size);
int Chmod(const char* path, mode_t mode);
int Unlink(const char* path);
int Fsync(int fd);
int Futimens(int fd, const struct timespec times[2]);
DIR* Opendir(const char* path);
// Returns nullptr at the end of the directory with errno unchanged, or on
// a failure with errno set: clear errno before the call to tell them apart.
struct dirent* Readdir(DIR* directory);
int Closedir(DIR* directory);
// F_GETFL and F_SETFL only.
int Fcntl(int fd, int command, int argument = 0);
int Flock(int fd, int operation);

}  // namespace dosfile::posix

#endif
