# SPDX-License-Identifier: MIT
# The one version of the program is project()'s in CMakeLists.txt; the
# screens, the man page, the packages and the Windows version resource all
# take it from there when the project is configured.

# The screens show version X.Y.Z as "VX.YZ", the form the DOS program had,
# so minor and patch get one digit each.
if(PROJECT_VERSION_MINOR GREATER 9 OR PROJECT_VERSION_PATCH GREATER 9)
  message(FATAL_ERROR "Version ${PROJECT_VERSION}: the screens show X.Y.Z as VX.YZ, so minor and patch must be 0 to 9")
endif()
set(TALVEK_SCREEN_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_PATCH}")

# The release date is that of the changelog's entry for this version, so a
# version without an entry does not build, and two builds of one commit
# agree on the man page's date.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md talvek_releases
  REGEX "^## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
list(POP_FRONT talvek_releases talvek_latest_release)
string(REPLACE "." "\\." talvek_version_pattern "${PROJECT_VERSION}")
if(NOT talvek_latest_release MATCHES "^## \\[${talvek_version_pattern}\\] - (.*)$")
  message(FATAL_ERROR "CHANGELOG.md: its newest entry is not \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()
set(TALVEK_RELEASE_DATE "${CMAKE_MATCH_1}")

configure_file(${PROJECT_SOURCE_DIR}/cmake/talvek_version.h.in ${PROJECT_BINARY_DIR}/generated/talvek_version.h @ONLY)
add_library(talvek_version INTERFACE)
target_include_directories(talvek_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

configure_file(${PROJECT_SOURCE_DIR}/doc/talvek.1.in ${PROJECT_BINARY_DIR}/talvek.1 @ONLY)
