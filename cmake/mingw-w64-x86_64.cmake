# SPDX-License-Identifier: MIT
# Cross-builds a 64-bit Windows talvek.exe with Debian's MinGW-w64 compiler
# (package g++-mingw-w64-x86-64-posix; its POSIX thread model gives
# std::thread and std::mutex). Tests run under Wine when it is installed.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVEK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${TALVEK_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TALVEK_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TALVEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TALVEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship.
set(TALVEK_TOOLCHAIN_LINKER_FLAGS "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TALVEK_TOOLCHAIN_LINKER_FLAGS}")

# Wine runs the test programs: in a prefix of the build's own, without
# debug chatter, and without offering to install .NET or a browser engine.
find_program(TALVEK_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
set(TALVEK_WINE_ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
if(TALVEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${TALVEK_WINE_ENVIRONMENT} ${TALVEK_WINE})
endif()
