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
#include <cstdint>
#include <ctime>
#include <functional>

namespace dosfile::posix {

enum class Call {
    // A file opened for reading or writing (open or openat).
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
    Fgetxattr,
    Fsetxattr,
    Unlink,
    Fsync,
    Futimens,
    Opendir,
    Readdir,
    Closedir,
    Fcntl,
    Flock,
    // A folder or an entry opened as a path only (O_PATH): what a lookup
    // holds on to, never read or written; and the close of one.
    OpenPath,
    ClosePath,
    Fstatat,
    Fchmod,
    Ftruncate,
    Fdatasync,
    SyncFileRange,
    Renameat,
    Readlinkat,
    Statx,
    // A file or folder opened for reading only, so that its attribute word
    // can be read and changed through it; never read or written, and closed
    // with ClosePath.
    OpenToInspect,
    Ioctl,
};

// The nth call (counted from 1 after the last ClearFaults) of a kind fails
// with errno_value and does nothing.
void InjectError(Call call, int nth, int errno_value);
// The nth read or write of a kind transfers at most 'bytes' bytes.
void InjectShortTransfer(Call call, int nth, std::size_t bytes);
// Runs action just before the nth call of a kind is made.
void RunBefore(Call call, int nth, std::function<void()> action);
// Answers every Ioctl with this function in place of the system until the
// next ClearFaults, so that a test can be a file system that the machine
// does not have; failures and actions injected for Ioctl still come first.
void AnswerIoctls(std::function<int(int fd, unsigned long request, std::uint32_t* word)> answer);
// Forgets every injected fault and resets the counts.
void ClearFaults();
// How many calls of a kind were made since the last ClearFaults.
[[nodiscard]] int CallCount(Call call);

// The wrappers: the same arguments and results as the system calls of the
// same name, with EINTR retried (except on close, where a retry could close
// a descriptor that another open has been given meanwhile).
int Open(const char* path, int flags, mode_t mode = 0);
int Openat(int folder, const char* name, int flags, mode_t mode = 0);
// openat with O_PATH added, and the close of what it gave.
int OpenPath(int folder, const char* name, int flags);
int ClosePath(int fd);
// openat for reading only, never following a link nor waiting on a FIFO;
// closed with ClosePath.
int OpenToInspect(int folder, const char* name);
// A folder opened for reading, to be synced; counted with the path-only
// opens and closed with ClosePath.
int OpenFolderToSync(int folder);
int Close(int fd);
ssize_t Read(int fd, void* buffer, std::size_t count);
ssize_t Write(int fd, const void* buffer, std::size_t count);
ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
off_t Lseek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat* info);
int Stat(const char* path, struct stat* info);
int Lstat(const char* path, struct stat* info);
int Fstatat(int folder, const char* name, struct stat* info, int flags);
ssize_t Readlinkat(int folder, const char* name, char* buffer, std::size_t size);
ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size);
int Fsetxattr(int fd, const char* name, const void* value, std::size_t size);
int Fchmod(int fd, mode_t mode);
int Ftruncate(int fd, off_t length);
// unlinkat without flags: a file, never a folder.
int Unlinkat(int folder, const char* name);
// renameat2: with RENAME_NOREPLACE, never over an entry that exists.
int Renameat(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags = 0);
// statx of an open file (AT_EMPTY_PATH): its inode and birth time.
int Statx(int fd, unsigned int mask, struct statx* info);
int Fsync(int fd);
int Fdatasync(int fd);
// Starts the writeback of a range without waiting for it.
int SyncFileRange(int fd, off_t offset, off_t length);
int Futimens(int fd, const struct timespec times[2]);
// The entries of the folder that a descriptor holds (it may be a path-only
// one); the stream has a descriptor of its own.
DIR* Opendir(int folder);
// Returns nullptr at the end of the directory with errno unchanged, or on
// a failure with errno set: clear errno before the call to tell them apart.
struct dirent* Readdir(DIR* directory);
int Closedir(DIR* directory);
// F_GETFL and F_SETFL only.
int Fcntl(int fd, int command, int argument = 0);
int Flock(int fd, int operation);
// An ioctl whose argument is one 32-bit word, read or written by the system.
int Ioctl(int fd, unsigned long request, std::uint32_t* word);

}  // namespace dosfile::posix

#endif
