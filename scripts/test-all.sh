#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the tests need (Debian packages), builds, and runs every
# test: the unit tests, the end-to-end runs in a pseudo-terminal, the runs
# beside a real Samba server (its own smbd on a loopback port), the same
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threads under ThreadSanitizer, the Windows build under Wine, the fuzz
# targets and the layout check. Each build tree is a preset of
# CMakePresets.json.
#
#   scripts/test-all.sh           every stage, in order
#   scripts/test-all.sh STAGE     one stage: release, sanitize, tsan, windows, fuzz or format
set -eu
cd "$(dirname "$0")/.."

# Installs those of the given Debian packages that are missing; fails when
# apt-get cannot install them. Without root it asks sudo, which fails at
# once rather than waiting for a password nobody will type; another
# apt-get at work is waited for.
install_missing() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
  done
  [ -n "$missing" ] || return 0
  as_root=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "needs root or sudo to install:$missing" >&2; return 1; }
    as_root="sudo -n"
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt="apt-get -o DPkg::Lock::Timeout=600"
  # shellcheck disable=SC2086
  $as_root $apt install -y --no-install-recommends $missing ||
    { $as_root $apt update && $as_root $apt install -y --no-install-recommends $missing; }
}

# The stages, each alone with "scripts/test-all.sh STAGE", all in this
# order without one. TALVEK_JOBS caps the compilers and tests run at once
# (every processor by default), for a machine that others share.
stages="release sanitize tsan windows fuzz format"
usage() {
  echo "usage: scripts/test-all.sh [STAGE]   (a stage: $stages; none: all of them)" >&2
  exit 2
}
[ $# -le 1 ] || usage
if [ $# -eq 1 ]; then
  case " $stages " in
    *" $1 "*) stages=$1 ;;
    *) usage ;;
  esac
fi
jobs=${TALVEK_JOBS:-$(nproc 2>/dev/null || echo 2)}

# How long each stage took, printed when the script ends for any reason,
# so that a failed stage shows too, and the exit status kept.
stage_times=""
stage_name=""
stage_start=0
stage_done() {
  [ -n "$stage_name" ] || return 0
  stage_times="$stage_times$(printf '%-34s %5d s%s' "$stage_name" $(($(date +%s) - stage_start)) "$1")
"
  stage_name=""
}
stage() {
  stage_done ""
  stage_name=$1
  stage_start=$(date +%s)
}
print_times() {
  status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    stage_done "   FAILED (exit status $status)"
  else
    stage_done ""
  fi
  [ -z "$stage_times" ] || printf '\n%s' "$stage_times"
  exit "$status"
}
trap print_times EXIT
# An interrupt ends the script through its exit trap too.
trap 'exit 130' INT
trap 'exit 143' TERM

# What the unit tests, the end-to-end runs, the Samba runs and the memcheck
# runs need; the packages' test (tests/packaging/) needs dpkg-shlibdeps for
# the .deb's dependencies, lintian and hardening-check (devscripts) on it,
# man for its man page, bash-completion for its completion, and pefile for
# the Windows program's version resource; the volumes' tests
# (tests/volumes/) need ntfs-3g, and for FAT under a real kernel Debian's
# kernel, qemu to boot it, busybox and cpio for its initramfs, and
# dosfstools and mtools to make the disk and read it back; the journal's
# runs on real file systems make xfs and btrfs images besides ext4.
install_test_packages() {
  install_missing cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pyte attr \
    valgrind samba smbclient python3-samba strace dpkg-dev lintian devscripts man-db bash-completion python3-pefile \
    ntfs-3g qemu-system-x86 linux-image-amd64 busybox-static cpio dosfstools mtools xfsprogs btrfs-progs
}

# The figures of the release build: the fault suite's summary per fault
# class, and the packages' sizes, each the same in two builds, and how
# long each build of them took.
release_figures() {
  sed -n '/^fault class /,/^all /p' build/Testing/Temporary/LastTest.log
  grep -h -e "the same in both builds" -e " build: built in " build/Testing/Temporary/LastTest.log 2>/dev/null || true
}

stage_release() {
  stage "release build and tests"
  install_test_packages
  cmake --preset release
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
  release_figures
}

stage_sanitize() {
  stage "AddressSanitizer and UBSan"
  install_test_packages
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}

# The keystream hand-off between the transform's two threads, the transform
# itself, and the terminal presenter's drawing thread, under ThreadSanitizer.
stage_tsan() {
  stage "ThreadSanitizer"
  install_test_packages
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs"
}

# Windows: cross-build talvek.exe with MinGW-w64, then run its unit tests,
# its end-to-end runs and the interchange runs beside the Linux build's
# program (brought up to date here, for when this stage runs alone), all
# under Wine.
stage_windows() {
  stage "Windows build and Wine"
  install_test_packages
  if ! install_missing g++-mingw-w64-x86-64-posix wine64 bc; then
    echo "SKIPPED: the Windows build and its runs under Wine: could not install$missing" >&2
    return 0
  fi
  cmake --preset release
  cmake --build --preset release --target talvek -j "$jobs"
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
  grep -h -e "the same in both builds" -e " build: built in " build-windows/Testing/Temporary/LastTest.log 2>/dev/null ||
    true
  # The time of a 30 MB transform under Wine against the Linux build's, side
  # by side on this machine: a figure to read, never a verdict.
  ratio=$(bench/wine_vs_linux.sh build/talvek build-windows/talvek.exe "${TMPDIR:-/tmp}" 30 3 2>&1 |
    sed -n 's/^  wine \/ linux *//p') || true
  echo "Windows under Wine / Linux, a 30 MB transform, median (least-most) of 3: ${ratio:-not measured}"
}

# Fuzzing: the libFuzzer targets in a clang build of their own, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each target first runs
# the inputs of every finding so far, then a fixed number of inputs from a
# fixed seed, so that two runs of one commit find the same; with
# TALVEK_FUZZ_SECONDS set, each fuzzes for that many seconds instead.
# Memcheck (valgrind) of the main paths runs with the release build's tests.
stage_fuzz() {
  stage "fuzzing"
  install_missing cmake make clang
  # The sanitizer runtimes come in a package of the installed clang's version.
  install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz -j "$jobs"
  # What each fuzz target did.
  awk '/^[0-9]+\/[0-9]+ Testing: fuzz_/ { target = $3 }
       /^Done [0-9]+ runs in/ { printf "%-22s %10d runs in %s s\n", target, $2, $5 }' \
    build-fuzz/Testing/Temporary/LastTest.log
}

# The layout of every C++ file against .clang-format. It comes last, so
# that a layout slip does not hide the tests' verdict.
stage_format() {
  stage "clang-format"
  install_missing clang-format git
  scripts/check-format.sh
}

for name in $stages; do
  "stage_$name"
done
