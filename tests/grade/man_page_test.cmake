# Checks the manual page against --help: every option of either must be in
# the other. Options are read from the option lines of --help and from the
# tags (the line after each .TP) of the page's OPTIONS section. When groff
# is given, the page must also format without a warning, and render with no
# word run into the next.
#
#   cmake -DPROGRAM=dbtable-grade -DPAGE=dbtable-grade.1 [-DGROFF=groff] -P man_page_test.cmake

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()

# --help: an option line starts with two blanks and the option's names,
# separated by commas ("  -h,--help", "  --out TEXT=grades").
set(from_help "")
string(REPLACE "\n" ";" help_lines "${help}")
foreach(line IN LISTS help_lines)
  if(line MATCHES "^  (-[-a-zA-Z0-9,]+)")
    string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
    list(APPEND from_help ${names})
  endif()
endforeach()

# The page: roff writes a minus as \-.
file(READ "${PAGE}" page)
string(REPLACE "\\-" "-" page "${page}")
string(FIND "${page}" "\n.SH OPTIONS\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no OPTIONS section")
endif()
math(EXPR start "${start} + 13")
string(SUBSTRING "${page}" ${start} -1 options)
string(FIND "${options}" "\n.SH " end)
string(SUBSTRING "${options}" 0 ${end} options)
string(REPLACE ";" "," options "${options}")
string(REPLACE "\n" ";" page_lines "${options}")
set(from_page "")
set(tag_next OFF)
foreach(line IN LISTS page_lines)
  if(tag_next)
    string(REGEX MATCHALL "(^|[ \"])--?[a-zA-Z][-a-zA-Z0-9]*" names "${line}")
    foreach(name IN LISTS names)
      string(REGEX REPLACE "^[ \"]" "" name "${name}")
      list(APPEND from_page ${name})
    endforeach()
  endif()
  if(line STREQUAL ".TP")
    set(tag_next ON)
  else()
    set(tag_next OFF)
  endif()
endforeach()

list(REMOVE_DUPLICATES from_help)
list(REMOVE_DUPLICATES from_page)
if(NOT from_help OR NOT from_page)
  message(FATAL_ERROR "no options read: --help gave [${from_help}], the page [${from_page}]")
endif()
set(missing_on_page ${from_help})
list(REMOVE_ITEM missing_on_page ${from_page})
set(missing_in_help ${from_page})
list(REMOVE_ITEM missing_in_help ${from_help})
if(missing_on_page OR missing_in_help)
  message(FATAL_ERROR "the manual page and --help differ:\n"
    "  in --help, not on the page: ${missing_on_page}\n"
    "  on the page, not in --help: ${missing_in_help}")
endif()
list(LENGTH from_help count)
message(STATUS "${count} options, on the page and in --help: ${from_help}")

if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z "${PAGE}"
    RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff: status ${status}:\n${warnings}")
  endif()

  # Rendered as man shows it, no word may run into the next one. An
  # alternating-font macro (.BR, .RB, ...) joins its arguments without a
  # blank, so a blank meant as text has to be quoted; left bare it gives
  # "process);thecontrolgroupversion". Such a run shows as a semicolon or a
  # closing parenthesis with a letter right after it.
  execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=100n "${PAGE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${PAGE}: status ${status}")
  endif()
  string(REGEX MATCHALL "[^ (\n]+[;)][A-Za-z][^ \n]*" runs "${rendered}")
  if(runs)
    string(REPLACE ";" "\;" runs "${runs}")
    message(FATAL_ERROR "words run together on the rendered page: ${runs}")
  endif()
endif()
