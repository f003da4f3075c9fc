// SPDX-License-Identifier: MIT
// A fault plan for the test-only build of the program: which system call
// fails, transfers less, or has something done to the file system just
// before it. Only tests/faults/talvek_faulty reads one; the installed
// program knows nothing of it.
#ifndef TALVEK_TESTS_FAULTS_FAULT_PLAN_H
#define TALVEK_TESTS_FAULTS_FAULT_PLAN_H

#include <string>
#include <string_view>

namespace faults {

// Arms the faults of a plan through the system-call seam. One directive a
// line, blank lines and lines starting with '#' ignored:
//
//   error  <call> <nth> <errno name>      the nth call fails (EIO, ENOSPC, EROFS ...)
//   short  <call> <nth> <bytes>           the nth read or write moves at most that many bytes
//   before <call> <nth> <action> <args>   the action runs just before the nth call
//
// <call> is a lower-case system call name (pread, pwrite, read, write,
// fsync, open, lstat, unlink, futimens ...). Actions:
//
//   unlink <path>                  remove a name
//   rename <from> <to>             move a name
//   symlink <target> <link>        make a symbolic link
//   truncate <path> <size>         cut or extend a file
//   punch <path> <offset> <length> free the blocks of a range (a hole)
//   fill <path>                    write a new file until the disk is full
//   remount-ro <mount point>       remount a file system read-only
//   signal <INT|TERM|HUP|XCPU>     send the process an interrupt signal
//
// Words are separated by blanks, so paths in a plan hold none. An action
// that cannot be carried out ends the process with status 99,
// so that a test never takes an uninjected fault for a held one.
// Returns an empty text, or what is wrong with the plan.
[[nodiscard]] std::string ArmFaultPlan(std::string_view plan);

// Status with which the process ends when the plan or an action fails.
inline constexpr int PlanFailureStatus = 99;

}  // namespace faults

#endif
