# Grades examples/class, given as the class folder itself, and requires each
# student's expected status, total and differential check result in
# scores.csv:
#   cmake -DPROGRAM=... -DCLASS=... -DOUT=... -P example_class_test.cmake
foreach(var PROGRAM CLASS OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# submission|status|total|check
set(expected
  "alice|graded|100|ok"
  "bob|graded|100|ok"
  "carol|graded|95|differs"
  "dave|graded|100|differs"
  "erin|build-failed|0|-")

file(REMOVE_RECURSE "${OUT}")
# The example class is this project's own code: graded without the sandbox,
# which not every machine that runs the tests allows. The check's work is
# fixed, and its cap far above what that work takes even under a sanitizer
# on a loaded machine.
execute_process(
  COMMAND ${PROGRAM} --no-sandbox --explore-seed 1 --explore-sequences 300 --explore-seconds 1200
    --out ${OUT} -- ${CLASS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}\n${out}\n${err}")
endif()
if(NOT err MATCHES "taken as a class of 5 submissions")
  message(FATAL_ERROR "the class folder was not taken as a class of 5:\n${err}")
endif()
file(STRINGS "${OUT}/scores.csv" rows)
list(LENGTH expected count)
math(EXPR count "${count} + 1")
list(LENGTH rows got)
if(NOT got EQUAL count)
  message(FATAL_ERROR "scores.csv has ${got} lines, not ${count}:\n${rows}")
endif()
foreach(line IN LISTS expected)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 want_status)
  list(GET fields 2 want_total)
  list(GET fields 3 want_check)
  set(found "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^${name},")
      set(found "${row}")
    endif()
  endforeach()
  if(found STREQUAL "")
    message(FATAL_ERROR "${name} has no row in scores.csv")
  endif()
  string(REPLACE "," ";" cells "${found}")
  list(GET cells 1 status_cell)
  list(GET cells 2 total_cell)
  # The check's column follows the eleven scenarios'.
  list(GET cells 14 check_cell)
  if(NOT status_cell STREQUAL want_status OR NOT total_cell STREQUAL want_total
     OR NOT check_cell STREQUAL want_check)
    message(FATAL_ERROR "${name}: got ${status_cell}, ${total_cell}, check ${check_cell}; "
      "expected ${want_status}, ${want_total}, check ${want_check}")
  endif()
  # The summary on standard output shows the same, the check's column included.
  if(NOT out MATCHES "\n${name} +${want_status} +${want_total} +${want_check} ")
    message(FATAL_ERROR "the summary's row of ${name} is not as expected:\n${out}")
  endif()
endforeach()

# Graded again under another seed, a submission whose fault is still there
# gets its earlier counterexample back, replayed before any search.
foreach(name carol dave)
  file(READ "${OUT}/${name}/calls.json" first_calls_${name})
endforeach()
execute_process(
  COMMAND ${PROGRAM} --no-sandbox --explore-seed 2 --explore-sequences 300 --explore-seconds 1200
    --out ${OUT} -- ${CLASS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "regrade: exit status ${status}\n${out}\n${err}")
endif()
foreach(name carol dave)
  file(READ "${OUT}/${name}/calls.json" again)
  if(NOT again STREQUAL first_calls_${name})
    message(FATAL_ERROR "${name}: the regrade found other calls:\n${first_calls_${name}}\n${again}")
  endif()
  file(READ "${OUT}/${name}/result.json" result)
  string(JSON sequences GET "${result}" explore sequences)
  if(NOT sequences EQUAL 0)
    message(FATAL_ERROR "${name}: the regrade searched (${sequences} sequences) after its "
      "earlier counterexample still differed")
  endif()
endforeach()
