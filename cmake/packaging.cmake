# SPDX-License-Identifier: MIT
# What `cmake --install` lays out, and the packages CPack makes from it: a
# Debian package and a .tar.gz on Linux, a .zip for Windows.
include(GNUInstallDirs)

# The same modes whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(talvek_documents ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
# The guides that the README links to, in a doc folder beside it, so that
# its links work where it is installed too.
file(GLOB talvek_guides CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)

if(WIN32)
  # One folder to unpack anywhere: the program beside its documents.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/talvek.rc.in ${PROJECT_BINARY_DIR}/talvek.rc @ONLY)
  target_sources(talvek PRIVATE ${PROJECT_BINARY_DIR}/talvek.rc)
  install(TARGETS talvek RUNTIME DESTINATION .)
  install(FILES ${talvek_documents} DESTINATION .)
  install(FILES ${talvek_guides} DESTINATION doc)
else()
  install(TARGETS talvek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/talvek.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${talvek_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${talvek_guides} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/talvek
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# `cmake --build build --target uninstall` removes what the last
# `cmake --install` of this build put, as its install_manifest.txt lists
# it, under the DESTDIR it is given (the install's).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
    -P ${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake
  COMMENT "Removing the files that cmake --install put"
  VERBATIM)

set(CPACK_PACKAGE_NAME talvek)
set(CPACK_PACKAGE_VENDOR "The TALVEK developers")
set(CPACK_PACKAGE_CONTACT "The TALVEK developers <maintainers@users.noreply.c-seed-c9ca561e.example>"
  CACHE STRING "The packages' maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-place file obfuscation and DOS-style file maintenance")
set(CPACK_PACKAGE_DESCRIPTION "\
TALVEK rewrites a file in place under a password, every byte combined by
exclusive-or with a keystream drawn from the password; the same command
restores it. It is not modern cryptography: it hides a file from a casual
look only.

Given an option instead, it does one maintenance job on the file: a 16-bit
check value, a three-pass overwrite, an overwrite followed by deletion, a
report of the read-only, hidden, system and archive attributes, or one
attribute change. It shows its work on an 80x25 colour text screen, the way
it did on DOS.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

# The Debian package: the dependencies from dpkg-shlibdeps, and the files
# Debian wants beside the program (packaging/stage_files.cmake puts them
# in when CPack has installed the files, before it packs them).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
if(NOT WIN32)
  execute_process(COMMAND date -u -R -d "${TALVEK_RELEASE_DATE}"
    OUTPUT_VARIABLE TALVEK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  # The licence's text from LICENSE, after its title and copyright line,
  # in the copyright file's form: each line indented, blank lines as ".".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE talvek_license)
  string(FIND "${talvek_license}" "Permission is hereby granted" talvek_license_start)
  string(SUBSTRING "${talvek_license}" ${talvek_license_start} -1 talvek_license)
  string(STRIP "${talvek_license}" talvek_license)
  string(REGEX REPLACE "\n\n" "\n.\n" talvek_license "${talvek_license}")
  string(REGEX REPLACE "\n" "\n " TALVEK_LICENSE_PARAGRAPHS " ${talvek_license}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
endif()

# Handed to packaging/stage_files.cmake, which CPack runs with its own
# variables only.
set(CPACK_TALVEK_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
set(CPACK_TALVEK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_TALVEK_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_TALVEK_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_TALVEK_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage_files.cmake)

include(CPack)
