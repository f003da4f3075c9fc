# SPDX-License-Identifier: MIT
# GoogleTest for the Windows build, compiled by the cross compiler from the
# sources that Debian's googletest package ships: the host's own libgtest
# is a Linux library. Gives the same GTest:: targets as find_package.
set(TALVEK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${TALVEK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TALVEK_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TALVEK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
