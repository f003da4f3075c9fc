// SPDX-License-Identifier: MIT
// The one place where the POSIX file layer calls the system, with the
// faults that tests inject.
#include "posix/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace dosfile::posix {

namespace {

constexpr std::size_t CallKinds = static_cast<std::size_t>(Call::Ioctl) + 1;

struct Fault {
    Call call;
    int nth;
    int errno_value = 0;          // fail with this, when not 0
    std::size_t short_bytes = 0;  // else cap the transfer, when has_short
    // Kept apart from short_bytes so that a cap of 0 bytes is a fault too; a Read capped to 0
    // returns 0, which looks like the end of the file.
    bool has_short = false;
    std::function<void()> action;  // else run this first
};

struct FaultTable {
    std::array<int, CallKinds> counts{};
    std::vector<Fault> faults;
    std::function<int(int, unsigned long, std::uint32_t*)> ioctl_answer;
};

// Built on first use, so a fault can be injected even while other static objects are still being
// constructed.
FaultTable& Table() {
    static FaultTable table;
    return table;
}

// What the wrapper must do with the call it is about to make.
struct Plan {
    bool fail = false;
    int errno_value = 0;
    // The largest size_t means no cap: std::min(count, limit) then gives count.
    std::size_t limit = static_cast<std::size_t>(-1);
};

// Counts the call, runs its actions and tells the wrapper whether to fail
// or shorten it. Actions are copied out first, since one may inject more.
Plan Prepare(Call call) {
    FaultTable& table = Table();
    // Counted before the actions run, so a call of the same kind made inside an action gets the
    // next number and this call keeps its own.
    const int nth = ++table.counts[static_cast<std::size_t>(call)];
    std::vector<std::function<void()>> actions;
    Plan plan;
    for (const Fault& fault : table.faults) {
        // A fault stays in the list after it fires, but the count passes nth only once, so it does
        // not fire again until the counts are reset.
        if (fault.call != call || fault.nth != nth) {
            continue;
        }
        if (fault.action) {
            actions.push_back(fault.action);
        } else if (fault.errno_value != 0) {
            plan.fail = true;
            plan.errno_value = fault.errno_value;
        } else if (fault.has_short) {
            // Several caps on the same call leave the smallest, while of several errors the last
            // one injected wins.
            plan.limit = std::min(plan.limit, fault.short_bytes);
        }
    }
    for (const auto& action : actions) {
        action();
    }
    return plan;
}

template <typename Result>
Result Failed(const Plan& plan, Result failure) {
    // Set as the last step, since the actions and any real close before it may have changed errno.
    errno = plan.errno_value;
    return failure;
}

// Suits only calls that fail with -1; one that returns a pointer needs its own check.
template <typename Function>
auto RetryInterrupted(Function function) {
    decltype(function()) result;
    do {
        result = function();
    } while (result == -1 && errno == EINTR);
    return result;
}

// One wrapper body for every call that returns -1 on failure: counted,
// and failed or shortened as the test asked.
template <typename Function>
auto Counted(Call call, Function function) {
    // Planned once, outside the retry loop: a call that a signal interrupts twice still counts as
    // one, and an injected EINTR reaches the caller instead of being retried.
    const Plan plan = Prepare(call);
    using Result = decltype(function(plan.limit));
    if (plan.fail) {
        // The -1 takes the type of the real call, int or ssize_t for example, because both returns
        // must agree for the deduced return type.
        return Failed(plan, Result{-1});
    }
    return RetryInterrupted([&] { return function(plan.limit); });
}

}  // namespace

// nth is compared with the running count, not with the calls made after the injection: when 3
// calls of the kind are already counted, nth 4 hits the next one and nth 3 never fires. An
// errno_value of 0 has no effect.
void InjectError(Call call, int nth, int errno_value) {
    Table().faults.push_back(Fault{call, nth, errno_value, 0, false, {}});
}

// Only Read, Write, Pread and Pwrite apply the cap. With bytes 100, a Read of 512 asks the system
// for min(512, 100) = 100.
void InjectShortTransfer(Call call, int nth, std::size_t bytes) {
    Table().faults.push_back(Fault{call, nth, 0, bytes, true, {}});
}

void RunBefore(Call call, int nth, std::function<void()> action) {
    Table().faults.push_back(Fault{call, nth, 0, 0, false, std::move(action)});
}

void AnswerIoctls(std::function<int(int fd, unsigned long request, std::uint32_t* word)> answer) {
    Table().ioctl_answer = std::move(answer);
}

// An action may call this too, since Prepare no longer touches the table once it runs the actions.
void ClearFaults() {
    Table() = FaultTable{};
}

int CallCount(Call call) {
    return Table().counts[static_cast<std::size_t>(call)];
}

int Open(const char* path, int flags, mode_t mode) {
    return Counted(Call::Open, [&](std::size_t) { return ::open(path, flags, mode); });
}

// Shares its count with Open: an Open followed by an Openat makes the latter call number 2 of
// Call::Open.
int Openat(int folder, const char* name, int flags, mode_t mode) {
    return Counted(Call::Open, [&](std::size_t) { return ::openat(folder, name, flags, mode); });
}

int OpenPath(int folder, const char* name, int flags) {
    return Counted(Call::OpenPath, [&](std::size_t) { return ::openat(folder, name, flags | O_PATH | O_CLOEXEC); });
}

int OpenToInspect(int folder, const char* name) {
    return Counted(Call::OpenToInspect, [&](std::size_t) {
        return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
}

// Opened anew through "." because a path-only descriptor cannot be synced itself.
int OpenFolderToSync(int folder) {
    return Counted(Call::OpenPath,
                   [&](std::size_t) { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// Closes the descriptor whether or not a fault is planned, and reports 0 whatever the real close
// answers; only an injected error gives -1.
int ClosePath(int fd) {
    const Plan plan = Prepare(Call::ClosePath);
    ::close(fd);
    return plan.fail ? Failed(plan, -1) : 0;
}

// After a failure, injected or real, the caller must not close the descriptor again: its number
// may already belong to another file.
int Close(int fd) {
    const Plan plan = Prepare(Call::Close);
    if (plan.fail) {
        // The descriptor is released as a real failing close would release it.
        ::close(fd);
        return Failed(plan, -1);
    }
    return ::close(fd);
}

ssize_t Read(int fd, void* buffer, std::size_t count) {
    return Counted(Call::Read, [&](std::size_t limit) { return ::read(fd, buffer, std::min(count, limit)); });
}

ssize_t Write(int fd, const void* buffer, std::size_t count) {
    return Counted(Call::Write, [&](std::size_t limit) { return ::write(fd, buffer, std::min(count, limit)); });
}

ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) {
    return Counted(Call::Pread, [&](std::size_t limit) { return ::pread(fd, buffer, std::min(count, limit), offset); });
}

ssize_t Pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    return Counted(Call::Pwrite,
                   [&](std::size_t limit) { return ::pwrite(fd, buffer, std::min(count, limit), offset); });
}

off_t Lseek(int fd, off_t offset, int whence) {
    return Counted(Call::Lseek, [&](std::size_t) { return ::lseek(fd, offset, whence); });
}

int Fstat(int fd, struct stat* info) {
    return Counted(Call::Fstat, [&](std::size_t) { return ::fstat(fd, info); });
}

int Stat(const char* path, struct stat* info) {
    return Counted(Call::Stat, [&](std::size_t) { return ::stat(path, info); });
}

int Lstat(const char* path, struct stat* info) {
    return Counted(Call::Lstat, [&](std::size_t) { return ::lstat(path, info); });
}

int Fstatat(int folder, const char* name, struct stat* info, int flags) {
    return Counted(Call::Fstatat, [&](std::size_t) { return ::fstatat(folder, name, info, flags); });
}

// The system adds no NUL and cuts a longer target to size without an error, so the text is the
// returned number of bytes, and a result equal to size may be incomplete.
ssize_t Readlinkat(int folder, const char* name, char* buffer, std::size_t size) {
    return Counted(Call::Readlinkat, [&](std::size_t) { return ::readlinkat(folder, name, buffer, size); });
}

ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    return Counted(Call::Fgetxattr, [&](std::size_t) { return ::fgetxattr(fd, name, value, size); });
}

int Fsetxattr(int fd, const char* name, const void* value, std::size_t size) {
    return Counted(Call::Fsetxattr, [&](std::size_t) { return ::fsetxattr(fd, name, value, size, 0); });
}

int Fchmod(int fd, mode_t mode) {
    return Counted(Call::Fchmod, [&](std::size_t) { return ::fchmod(fd, mode); });
}

int Ftruncate(int fd, off_t length) {
    return Counted(Call::Ftruncate, [&](std::size_t) { return ::ftruncate(fd, length); });
}

// Counted as Call::Unlink, so faults for it are injected under that name.
int Unlinkat(int folder, const char* name) {
    return Counted(Call::Unlink, [&](std::size_t) { return ::unlinkat(folder, name, 0); });
}

int Renameat(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    return Counted(Call::Renameat, [&](std::size_t) {
        return flags == 0 ? ::renameat(from_folder, from, to_folder, to)
                          : ::renameat2(from_folder, from, to_folder, to, flags);
    });
}

int Statx(int fd, unsigned int mask, struct statx* info) {
    return Counted(Call::Statx, [&](std::size_t) { return ::statx(fd, "", AT_EMPTY_PATH, mask, info); });
}

int Fsync(int fd) {
    return Counted(Call::Fsync, [&](std::size_t) { return ::fsync(fd); });
}

int Fdatasync(int fd) {
    return Counted(Call::Fdatasync, [&](std::size_t) { return ::fdatasync(fd); });
}

// Gives no promise that the data is on the device; Fsync or Fdatasync must still follow for that.
int SyncFileRange(int fd, off_t offset, off_t length) {
    return Counted(Call::SyncFileRange,
                   [&](std::size_t) { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); });
}

int Futimens(int fd, const struct timespec times[2]) {
    return Counted(Call::Futimens, [&](std::size_t) { return ::futimens(fd, times); });
}

// Counts as a single Opendir: the open inside it does not go through Openat and leaves the count
// of Call::Open alone.
DIR* Opendir(int folder) {
    const Plan plan = Prepare(Call::Opendir);
    if (plan.fail) {
        return Failed<DIR*>(plan, nullptr);
    }
    // A new open rather than the caller's descriptor, because the stream takes over the one it is
    // given and Closedir closes it. It also gives the stream its own read position, which a dup
    // would share.
    const int fd = RetryInterrupted([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return nullptr;
    }
    DIR* directory = ::fdopendir(fd);
    // Without a stream nothing owns fd, so it is closed here, and errno is kept across that close
    // for the caller.
    if (directory == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return directory;
}

// An injected failure does not advance the stream, so the next call still returns the entry that
// this one would have given.
struct dirent* Readdir(DIR* directory) {
    const Plan plan = Prepare(Call::Readdir);
    if (plan.fail) {
        return Failed<struct dirent*>(plan, nullptr);
    }
    return ::readdir(directory);
}

// An injected failure still frees the stream and its descriptor, so the caller must not use or
// close it again.
int Closedir(DIR* directory) {
    const Plan plan = Prepare(Call::Closedir);
    if (plan.fail) {
        ::closedir(directory);
        return Failed(plan, -1);
    }
    return ::closedir(directory);
}

int Fcntl(int fd, int command, int argument) {
    return Counted(Call::Fcntl, [&](std::size_t) { return ::fcntl(fd, command, argument); });
}

// Without LOCK_NB this may wait, and a signal only restarts the wait; with it, a lock held
// elsewhere fails at once with EWOULDBLOCK, which is not retried.
int Flock(int fd, int operation) {
    return Counted(Call::Flock, [&](std::size_t) { return ::flock(fd, operation); });
}

int Ioctl(int fd, unsigned long request, std::uint32_t* word) {
    return Counted(Call::Ioctl, [&](std::size_t) {
        // A copy, since an answer may arm other faults.
        const auto answer = Table().ioctl_answer;
        return answer ? answer(fd, request, word) : ::ioctl(fd, request, word);
    });
}

}  // namespace dosfile::posix
