// SPDX-License-Identifier: MIT
// Reads a fault plan and arms it through the system-call seam of the
// POSIX file layer.
#include "tests/faults/fault_plan.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "posix/system_calls.h"

namespace faults {

namespace {

using dosfile::posix::Call;

// Turns the text of a plan into calls on the seam, one line at a time. ArmFaultPlan splits each
// line into words and hands them to ArmLine, which checks the call name and the count before it
// looks at the kind of directive. For a "before" line, ActionOf builds a closure that the seam
// keeps and runs later. A mistake in the text comes back as a message, while an action that fails
// when it runs ends the process, since by then no caller is left to tell.
struct Named {
    std::string_view name;
    int value;
};

// The size is deduced from the entries, so a new call needs just its line here. The names are the
// words a plan may use, and they match in this exact lower-case spelling.
constexpr std::array CallNames = {
    std::pair{"open", Call::Open},
    std::pair{"close", Call::Close},
    std::pair{"read", Call::Read},
    std::pair{"write", Call::Write},
    std::pair{"pread", Call::Pread},
    std::pair{"pwrite", Call::Pwrite},
    std::pair{"lseek", Call::Lseek},
    std::pair{"fstat", Call::Fstat},
    std::pair{"stat", Call::Stat},
    std::pair{"lstat", Call::Lstat},
    std::pair{"fgetxattr", Call::Fgetxattr},
    std::pair{"fsetxattr", Call::Fsetxattr},
    std::pair{"unlink", Call::Unlink},
    std::pair{"fsync", Call::Fsync},
    std::pair{"futimens", Call::Futimens},
    std::pair{"opendir", Call::Opendir},
    std::pair{"readdir", Call::Readdir},
    std::pair{"closedir", Call::Closedir},
    std::pair{"fcntl", Call::Fcntl},
    std::pair{"flock", Call::Flock},
    std::pair{"openpath", Call::OpenPath},
    std::pair{"fstatat", Call::Fstatat},
    std::pair{"fchmod", Call::Fchmod},
    std::pair{"ftruncate", Call::Ftruncate},
    std::pair{"fdatasync", Call::Fdatasync},
    std::pair{"sync_file_range", Call::SyncFileRange},
    std::pair{"renameat", Call::Renameat},
    std::pair{"readlinkat", Call::Readlinkat},
    std::pair{"statx", Call::Statx},
    std::pair{"opentoinspect", Call::OpenToInspect},
    // FAT_IOCTL_GET_ATTRIBUTES and FAT_IOCTL_SET_ATTRIBUTES.
    std::pair{"ioctl", Call::Ioctl},
};

// The count is written out: an entry beyond 14 does not compile, and a removed one leaves an empty
// name with the value 0 unless the count is lowered too.
constexpr std::array<Named, 14> ErrnoNames = {{
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EDQUOT", EDQUOT},
    {"EROFS", EROFS},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"ENXIO", ENXIO},
    {"ENOMEDIUM", ENOMEDIUM},
    {"EBADF", EBADF},
    {"EMFILE", EMFILE},
    {"EBUSY", EBUSY},
    {"EFBIG", EFBIG},
    {"ESTALE", ESTALE},
}};

// A plan writes these without the SIG prefix, so "TERM" is known and "SIGTERM" is not.
constexpr std::array<Named, 4> SignalNames = {{{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"XCPU", SIGXCPU}}};

// A template because the two tables of Named differ in length and so in type. The first entry with
// exactly this name wins.
template <typename Table>
std::optional<int> Lookup(const Table& table, std::string_view name) {
    for (const Named& entry : table) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::optional<Call> CallNamed(std::string_view name) {
    for (const auto& [call_name, call] : CallNames) {
        if (call_name == name) {
            return call;
        }
    }
    return std::nullopt;
}

// The whole text must be one decimal number from 0 up. "12k" is refused because parsing stops
// before its end, "+5" because from_chars takes no plus sign, and an empty or overflowing text by
// the error code.
std::optional<long long> Number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The harness cannot go on when a planned action fails: the test would
// check a fault that never happened.
[[noreturn]] void ActionFailed(const std::string& what) {
    // errno still has to hold the reason of the failed call, so Check belongs directly around that
    // call with nothing in between.
    const std::string message = "fault plan: " + what + ": " + std::strerror(errno) + "\n";
    // Nothing more can be said when even this write fails.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(PlanFailureStatus);
}

// For use inside actions, which return nothing and so have no other way to report a failure.
void Check(bool done, const std::string& what) {
    if (!done) {
        ActionFailed(what);
    }
}

// Writes a new file in 64 KiB blocks until the file system refuses more.
void FillDisk(const std::string& path) {
    // O_EXCL makes an existing file a failure of the action instead of something to write over.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0, "fill " + path);
    const std::vector<char> block(64 * 1024, 'F');
    std::size_t size = block.size();
    // A partial write counts as progress and the loop tries again. Each ENOSPC halves the size,
    // from 65536 down to 1 in sixteen steps; one more at size 1 gives 0 and ends the loop.
    while (size > 0) {
        const ssize_t written = ::write(fd, block.data(), size);
        if (written < 0 && errno == ENOSPC) {
            // Take what is left in ever smaller pieces, down to one byte.
            size /= 2;
        } else {
            Check(written >= 0, "fill " + path);
        }
    }
    ::close(fd);
}

// Builds the action of a "before" directive from its words.
std::optional<std::function<void()>> ActionOf(const std::vector<std::string>& words, std::string& error) {
    const std::string& kind = words[0];
    const auto argument_count = words.size() - 1;
    // A wrong count leaves its message in error. The chain below then matches no other kind and
    // reaches the final return with that message kept.
    const auto wants = [&](std::size_t count) {
        if (argument_count != count) {
            error = kind + " takes " + std::to_string(count) + " argument(s)";
            return false;
        }
        return true;
    };
    if (kind == "unlink" && wants(1)) {
        // The closures copy their words, because the vector they come from is gone by the time the
        // seam runs the action.
        return [path = words[1]] { Check(::unlink(path.c_str()) == 0, "unlink " + path); };
    }
    if (kind == "rename" && wants(2)) {
        return [from = words[1], to = words[2]] { Check(::rename(from.c_str(), to.c_str()) == 0, "rename " + from); };
    }
    if (kind == "symlink" && wants(2)) {
        return [target = words[1], link = words[2]] {
            Check(::symlink(target.c_str(), link.c_str()) == 0, "symlink " + link);
        };
    }
    if (kind == "truncate" && wants(2)) {
        // Numbers are parsed while the plan is read, so a bad one is reported as a mistake in the
        // plan and not in the middle of a run.
        const std::optional<long long> size = Number(words[2]);
        if (!size) {
            error = "bad size " + words[2];
            return std::nullopt;
        }
        return [path = words[1], size = *size] {
            Check(::truncate(path.c_str(), static_cast<off_t>(size)) == 0, "truncate " + path);
        };
    }
    if (kind == "punch" && wants(3)) {
        const std::optional<long long> offset = Number(words[2]);
        const std::optional<long long> length = Number(words[3]);
        if (!offset || !length) {
            error = "bad range";
            return std::nullopt;
        }
        return [path = words[1], offset = *offset, length = *length] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            // KEEP_SIZE leaves the length of the file as it was, and Linux demands it with
            // PUNCH_HOLE. A length of 0 passes Number, but fallocate refuses it and the process
            // ends.
            Check(fd >= 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                         static_cast<off_t>(length)) == 0,
                  "punch " + path);
            ::close(fd);
        };
    }
    if (kind == "create" && wants(1)) {
        return [path = words[1]] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            Check(fd >= 0 && ::write(fd, "new\n", 4) == 4, "create " + path);
            ::close(fd);
        };
    }
    if (kind == "fill" && wants(1)) {
        return [path = words[1]] { FillDisk(path); };
    }
    if (kind == "remount-ro" && wants(1)) {
        return [target = words[1]] {
            // A remount changes the flags of an existing mount, so the source and the type stay
            // null.
            Check(::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0,
                  "remount-ro " + target);
        };
    }
    if (kind == "signal" && wants(1)) {
        const std::optional<int> signal_number = Lookup(SignalNames, words[1]);
        if (!signal_number) {
            error = "unknown signal " + words[1];
            return std::nullopt;
        }
        return [signal_number = *signal_number] { Check(::kill(::getpid(), signal_number) == 0, "signal"); };
    }
    // An empty error means that no kind matched; otherwise wants has already said what is wrong.
    if (error.empty()) {
        error = "unknown action " + kind;
    }
    return std::nullopt;
}

// Returns an empty text once the directive is armed, else the reason without the line number,
// which ArmFaultPlan adds.
std::string ArmLine(const std::vector<std::string>& words) {
    // Four words are the least that any directive has, and they keep the indexing up to words[3]
    // within range.
    if (words.size() < 4) {
        return "a directive needs a kind, a call, a count and a value";
    }
    const std::optional<Call> call = CallNamed(words[1]);
    const std::optional<long long> nth = Number(words[2]);
    if (!call) {
        return "unknown call " + words[1];
    }
    // Calls are counted from 1. The upper limit also makes the cast to int below lossless.
    if (!nth || *nth < 1 || *nth > 1'000'000) {
        return "bad count " + words[2];
    }
    const int count = static_cast<int>(*nth);
    if (words[0] == "error" && words.size() == 4) {
        const std::optional<int> errno_value = Lookup(ErrnoNames, words[3]);
        if (!errno_value) {
            return "unknown errno " + words[3];
        }
        dosfile::posix::InjectError(*call, count, *errno_value);
        return {};
    }
    if (words[0] == "short" && words.size() == 4) {
        // Zero is accepted, as Number refuses just negative and malformed text.
        const std::optional<long long> bytes = Number(words[3]);
        if (!bytes) {
            return "bad byte count " + words[3];
        }
        dosfile::posix::InjectShortTransfer(*call, count, static_cast<std::size_t>(*bytes));
        return {};
    }
    if (words[0] == "before") {
        std::string error;
        // The action starts at the fourth word: "before pwrite 2 truncate a 10" hands over
        // "truncate", "a" and "10".
        std::optional<std::function<void()>> action =
            ActionOf(std::vector<std::string>(words.begin() + 3, words.end()), error);
        if (!action) {
            return error;
        }
        dosfile::posix::RunBefore(*call, count, std::move(*action));
        return {};
    }
    // An "error" or "short" line with more than four words ends here as well.
    return "unknown directive " + words[0];
}

}  // namespace

// Stops at the first bad line. The directives above it are armed by then and stay so.
std::string ArmFaultPlan(std::string_view plan) {
    std::istringstream lines{std::string(plan)};
    std::string line;
    int line_number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so that the number in a message is that of the line
        // in the plan.
        ++line_number;
        std::istringstream word_stream(line);
        std::vector<std::string> words;
        for (std::string word; word_stream >> word;) {
            words.push_back(word);
        }
        // The test for no words must come first, as front needs a word. Blanks before the '#' are
        // already gone, so an indented comment is skipped too.
        if (words.empty() || words[0].front() == '#') {
            continue;
        }
        if (std::string error = ArmLine(words); !error.empty()) {
            return "line " + std::to_string(line_number) + ": " + error;
        }
    }
    return {};
}

}  // namespace faults
