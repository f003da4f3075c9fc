#!/bin/sh
# Installs what the tests need (Debian packages), builds, and runs every
# test: the unit tests, the end-to-end runs in a pseudo-terminal, and the
# same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."

# Installs those of the given Debian packages that are missing; fails when
# apt-get cannot install them.
install_missing() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
  done
  [ -n "$missing" ] || return 0
  as_root=""
  [ "$(id -u)" -eq 0 ] || as_root="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  $as_root apt-get install -y --no-install-recommends $missing ||
    { $as_root apt-get update && $as_root apt-get install -y --no-install-recommends $missing; }
}

install_missing cmake make g++ googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pyte attr valgrind

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEK_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVEK_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# ---------------------------------------------------------------------------
# Windows: cross-build talvek.exe with MinGW-w64, then run its unit tests,
# its end-to-end runs and the interchange runs beside the Linux build above,
# all under Wine.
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
install_missing clang libclang-rt-14-dev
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
