# SPDX-License-Identifier: MIT
# Hardening and reproducibility flags for every target of ours (through
# talvek_options).

# Hardening, where the caller gave no flags of their own: a caller who sets
# CXXFLAGS or LDFLAGS (or CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS), as a
# distribution's build does with its own hardening, decides alone, and
# nothing of ours comes after their flags to undo a choice.
option(TALVEK_HARDENING "Add hardening flags where the caller gave no compiler or linker flags" ON)

string(STRIP "${CMAKE_CXX_FLAGS}" talvek_caller_compile_flags)
# The MinGW toolchain file sets linker flags of its own; they are not the
# caller's.
set(talvek_caller_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ")
if(TALVEK_TOOLCHAIN_LINKER_FLAGS)
  string(REPLACE " ${TALVEK_TOOLCHAIN_LINKER_FLAGS} " " " talvek_caller_link_flags "${talvek_caller_link_flags}")
endif()
string(STRIP "${talvek_caller_link_flags}" talvek_caller_link_flags)

set(talvek_compile_hardening OFF)
if(TALVEK_HARDENING AND talvek_caller_compile_flags STREQUAL "")
  set(talvek_compile_hardening ON)
  message(STATUS "Hardening: stack protector and _FORTIFY_SOURCE=2 in optimised builds")
  target_compile_options(talvek_options INTERFACE -fstack-protector-strong)
  # _FORTIFY_SOURCE needs the optimiser, and would hide the sanitizers' own
  # checks of the same calls.
  if(NOT TALVEK_SANITIZE AND NOT TALVEK_THREAD_SANITIZE)
    target_compile_options(talvek_options INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  if(WIN32)
    # MinGW's checks live in libssp, which the driver links only when told.
    target_link_options(talvek_options INTERFACE -fstack-protector-strong)
  else()
    target_compile_options(talvek_options INTERFACE -fPIE)
    # Probes that keep a large stack frame from jumping over the guard
    # page, and the processor's control-flow protection where it has one.
    message(STATUS "Hardening: stack clash and control-flow protection where the compiler has them")
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fstack-clash-protection TALVEK_HAS_STACK_CLASH_PROTECTION)
    check_cxx_compiler_flag(-fcf-protection TALVEK_HAS_CF_PROTECTION)
    target_compile_options(talvek_options INTERFACE
      $<$<BOOL:${TALVEK_HAS_STACK_CLASH_PROTECTION}>:-fstack-clash-protection>
      $<$<BOOL:${TALVEK_HAS_CF_PROTECTION}>:-fcf-protection>)
  endif()
elseif(TALVEK_HARDENING)
  message(STATUS "Hardening: compiler flags are the caller's (${talvek_caller_compile_flags})")
endif()

if(TALVEK_HARDENING AND talvek_caller_link_flags STREQUAL "")
  if(WIN32)
    # Address space randomisation (64-bit) and no execution of data pages.
    message(STATUS "Hardening: ASLR and DEP")
    target_link_options(talvek_options INTERFACE LINKER:--dynamicbase,--nxcompat,--high-entropy-va)
  else()
    message(STATUS "Hardening: full RELRO and immediate binding")
    target_link_options(talvek_options INTERFACE LINKER:-z,relro,-z,now)
    # PIE only over objects compiled for it; else the compiler's default.
    if(talvek_compile_hardening)
      message(STATUS "Hardening: PIE")
      target_link_options(talvek_options INTERFACE -pie)
    endif()
  endif()
elseif(TALVEK_HARDENING)
  message(STATUS "Hardening: linker flags are the caller's (${talvek_caller_link_flags})")
endif()

# Reproducible builds: with SOURCE_DATE_EPOCH set when the project is
# configured, the build's own folders are left out of the objects, so two
# builds of one commit in different folders make the same binary. (The
# linker puts SOURCE_DATE_EPOCH into the Windows program's time stamp when
# it is set for the build as well.)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(talvek_reproducible_default ON)
else()
  set(talvek_reproducible_default OFF)
endif()
option(TALVEK_REPRODUCIBLE "Leave the source and build folders out of the objects" ${talvek_reproducible_default})
if(TALVEK_REPRODUCIBLE)
  # The later map wins where both match, as for a build folder inside the
  # source tree.
  target_compile_options(talvek_options INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endif()
