# SPDX-License-Identifier: MIT
# Runs a fuzz target once on each input in a folder of past findings.
file(GLOB inputs ${INPUTS}/*)
list(FILTER inputs EXCLUDE REGEX "/README")
list(LENGTH inputs count)
if(count EQUAL 0)
  message(STATUS "no findings recorded in ${INPUTS}")
  return()
endif()
execute_process(COMMAND ${FUZZER} ${inputs} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a past finding fails again (${FUZZER})")
endif()
message(STATUS "${count} past finding(s) pass")
