# SPDX-License-Identifier: MIT
# Run by CPack for each package once it has installed the files into its
# staging folder, before it packs them.

# The Debian package: Debian keeps the licence in the copyright file and the
# package's history in changelog.gz, and compresses man pages and documents
# with gzip -9n, which stores no name and no time.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(prefix "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(docdir "${prefix}/${CPACK_TALVEK_DOCDIR}")
  file(REMOVE "${docdir}/LICENSE")
  file(COPY "${CPACK_TALVEK_DEBIAN_DIR}/copyright" "${CPACK_TALVEK_DEBIAN_DIR}/changelog"
    DESTINATION "${docdir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # CPack's strip keeps the compilers' version notes; Debian's drops them.
  execute_process(COMMAND "${CPACK_TALVEK_STRIP}" --remove-section=.comment "${prefix}/${CPACK_TALVEK_BINDIR}/talvek"
    COMMAND_ERROR_IS_FATAL ANY)
  # The one text that lintian reads as a misspelling is the program's own
  # screen text, which stays as it is; the guides' folder is named doc
  # inside the documents' folder because the README links to doc/...; and
  # the program's fortified calls are memcpy's, which lintian's list of
  # fortifiable functions leaves out (hardening-check counts them).
  set(overrides "${prefix}/share/lintian/overrides")
  file(WRITE "${overrides}/talvek" "talvek: spelling-error-in-binary writting writing [usr/bin/talvek]\n"
    "talvek: repeated-path-segment doc [usr/share/doc/talvek/doc/]\n"
    "talvek: hardening-no-fortify-functions [usr/bin/talvek]\n")
  file(CHMOD "${overrides}/talvek" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB guides "${docdir}/doc/*.md")
  execute_process(
    COMMAND gzip -9n "${docdir}/changelog" "${docdir}/README.md" "${docdir}/CHANGELOG.md" ${guides}
      "${prefix}/${CPACK_TALVEK_MANDIR}/man1/talvek.1"
    COMMAND_ERROR_IS_FATAL ANY)
endif()

# Folders that CPack makes itself take the umask of the one who packs.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# With SOURCE_DATE_EPOCH set, every file and folder takes that time, so
# that two builds of one commit give the same archive byte for byte. (The
# DEB generator uses it by itself; the others take the files' own times.)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${entries} "${CPACK_TEMPORARY_DIRECTORY}"
    COMMAND_ERROR_IS_FATAL ANY)
  # A zip keeps its times as the local time of the one who packs; in UTC
  # they are the same wherever the package is made.
  set(ENV{TZ} UTC)
endif()
