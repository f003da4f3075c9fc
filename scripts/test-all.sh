#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the tests need (Debian packages), builds, and runs every
# test: the unit tests, the end-to-end runs in a pseudo-terminal, the runs
# beside a real Samba server (its own smbd on a loopback port), and the
# same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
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

# Prints how long each stage took, at the end.
stage_times=""
stage_name=""
stage_start=0
stage() {
  now=$(date +%s)
  [ -z "$stage_name" ] || stage_times="$stage_times$(printf '%-34s %5d s' "$stage_name" $((now - stage_start)))
"
  stage_name=$1
  stage_start=$now
}

install_missing cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pyte attr valgrind \
  samba smbclient python3-samba strace

# The packages' test (tests/packaging/): dpkg-shlibdeps for the .deb's
# dependencies, lintian and hardening-check (devscripts) on it, man for its
# man page, bash-completion for its completion, pefile for the Windows
# program's version resource.
install_missing dpkg-dev lintian devscripts man-db bash-completion python3-pefile

jobs=$(nproc 2>/dev/null || echo 2)

stage "release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEK_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "AddressSanitizer and UBSan"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVEK_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The keystream hand-off between the transform's two threads, the transform
# itself, and the terminal presenter's drawing thread, under ThreadSanitizer.
stage "ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEK_THREAD_SANITIZE=ON
cmake --build build-tsan --target cipher_test console_test overwrite_test -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan \
  -R '^(KeystreamAheadTest|TransformTest|TerminalForm|OverwriteTest)\.' \
  --output-on-failure -j "$jobs"

# ---------------------------------------------------------------------------
# Windows: cross-build talvek.exe with MinGW-w64, then run its unit tests,
# its end-to-end runs and the interchange runs beside the Linux build above,
# all under Wine.
stage "Windows build and Wine"
if install_missing g++-mingw-w64-x86-64-posix wine64; then
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEK_LINUX_BINARY="$PWD/build/talvek"
  cmake --build build-windows -j "$jobs"
  ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 300
else
  echo "SKIPPED: the Windows build and its runs under Wine: could not install$missing" >&2
fi

# ---------------------------------------------------------------------------
# Fuzzing: the libFuzzer targets in a clang build of their own, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each target first runs
# the inputs of every finding so far, then fuzzes for a fixed time
# (TALVEK_FUZZ_SECONDS, 20 by default). Memcheck (valgrind) of the main
# paths runs with the tests of the build above.
stage "fuzzing"
install_missing clang
# The sanitizer runtimes come in a package of the installed clang's version.
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVEK_FUZZ=ON -DTALVEK_SANITIZE=ON -DTALVEK_FUZZ_SECONDS="${TALVEK_FUZZ_SECONDS:-20}"
cmake --build build-fuzz --target talvek_fuzz_targets -j "$jobs"
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"

# The figures: the fault suite's summary per fault class, and what each
# fuzz target did in its time.
sed -n '/^fault class /,/^all /p' build/Testing/Temporary/LastTest.log
awk '/^[0-9]+\/[0-9]+ Testing: fuzz_/ { target = $3 }
     /^Done [0-9]+ runs in/ { printf "%-22s %10d runs in %s s\n", target, $2, $5 }' \
  build-fuzz/Testing/Temporary/LastTest.log

# The packages: their sizes, each the same in two builds, and how long
# each build of them took.
grep -h -e "the same in both builds" -e " build: built in " build/Testing/Temporary/LastTest.log \
  build-windows/Testing/Temporary/LastTest.log 2>/dev/null || true
stage "end"
printf '%s' "$stage_times"
