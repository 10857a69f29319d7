# Runs PROGRAM and fails unless it exits with 0, writes nothing to standard
# error and writes exactly the bytes of the file EXPECTED to standard output.
#
#   cmake -DPROGRAM=<program> -DEXPECTED=<file> -P dbtableCompareOutput.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dbtableCompareOutput: ${var} is not set")
  endif()
endforeach()

# Output of a failed run is kept here; a run that passes leaves none behind.
get_filename_component(name "${EXPECTED}" NAME_WE)
set(kept "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual")
file(REMOVE "${kept}")

execute_process(COMMAND "${PROGRAM}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors)
file(READ "${EXPECTED}" expected)

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\n${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} wrote to standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
  # Name the first line that differs, in brackets so that blanks show, and
  # keep the whole output for a closer look.
  file(WRITE "${kept}" "${actual}")
  string(REPLACE "\n" "\n;" expected_lines "${expected}")
  string(REPLACE "\n" "\n;" actual_lines "${actual}")
  list(LENGTH expected_lines expected_count)
  list(LENGTH actual_lines actual_count)
  set(line 0)
  while(line LESS expected_count OR line LESS actual_count)
    set(want "(no line)")
    set(got "(no line)")
    if(line LESS expected_count)
      list(GET expected_lines ${line} want)
    endif()
    if(line LESS actual_count)
      list(GET actual_lines ${line} got)
    endif()
    if(NOT want STREQUAL got)
      break()
    endif()
    math(EXPR line "${line} + 1")
  endwhile()
  math(EXPR shown "${line} + 1")
  string(REPLACE "\n" "\\n" want "${want}")
  string(REPLACE "\n" "\\n" got "${got}")
  message(FATAL_ERROR "${PROGRAM}: standard output differs from ${EXPECTED} "
    "at line ${shown}\n  expected [${want}]\n  actual   [${got}]\n"
    "Whole output kept in ${kept}")
endif()
