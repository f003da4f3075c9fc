# SPDX-License-Identifier: MIT
# Removes every file that `cmake --install` put, as install_manifest.txt
# lists it: run by the uninstall target with -D MANIFEST=<that file>.
# The manifest names each file without DESTDIR, as cmake --install does,
# so give the uninstall the DESTDIR that the install was given.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (run cmake --install first).")
endif()

file(STRINGS "${MANIFEST}" installed)
set(folders "")
foreach(file IN LISTS installed)
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND folders "${folder}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()

# Folders of the program's own (share/doc/talvek and its doc folder) go
# too once empty; shared ones such as bin or man1 stay, empty or not.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(parent_name "${parent}" NAME)
  if(name STREQUAL "doc" AND parent_name STREQUAL "talvek")
    set(ours "${folder};${parent}")
  elseif(name STREQUAL "talvek")
    set(ours "${folder}")
  else()
    continue()
  endif()
  foreach(candidate IN LISTS ours)
    file(GLOB left "${candidate}/*" "${candidate}/.*")
    if(IS_DIRECTORY "${candidate}" AND NOT left)
      message(STATUS "Removing ${candidate}")
      file(REMOVE_RECURSE "${candidate}")
    endif()
  endforeach()
endforeach()
