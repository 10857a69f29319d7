# Configures this project in scratch build directories with CLI11,
# nlohmann-json, OpenSSL or libarchive hidden, and checks what a user is told:
#   - DBTABLE_BUILD_GRADE left at its default: one warning naming the missing
#     Debian packages and scripts/install-packages.sh, and the library and
#     `grader` still build;
#   - DBTABLE_BUILD_GRADE=ON: configuring fails with the same words.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P grade_packages_test.cmake

foreach(var SOURCE_DIR WORK_DIR GENERATOR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(configure dir output_var result_var)
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
      -DDBTABLE_BUILD_TESTS=OFF -DDBTABLE_BUILD_EXAMPLES=OFF ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
  set(${result_var} "${result}" PARENT_SCOPE)
endfunction()

# What the message must say, whichever package is missing.
function(expect_message text packages)
  foreach(needle ${packages} "scripts/install-packages.sh")
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the output does not name ${needle}:\n${text}")
    endif()
  endforeach()
  # CMake's generic words, which this message replaces.
  string(FIND "${text}" "Could not find a package configuration file" generic)
  if(NOT generic EQUAL -1)
    message(FATAL_ERROR "CMake's generic message is still printed:\n${text}")
  endif()
endfunction()

# The words common to the warning and the error: from "dbtable-grade needs"
# to the end of the sentence naming the script.
function(core_message text out_var)
  # CMake rewraps a message's lines: compare the words alone.
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(REGEX MATCH "dbtable-grade needs[^`]*`bash scripts/install-packages.sh grader`" core
    "${text}")
  set(${out_var} "${core}" PARENT_SCOPE)
endfunction()

# Each case: a name, the options that hide packages and the Debian packages
# then missing; fields separated by "|", items by ",".
set(cases
  "cli11|-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON|libcli11-dev"
  "json|-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON|nlohmann-json3-dev"
  "openssl|-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON|libssl-dev"
  "toml|-DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON|libtomlplusplus-dev"
  "archive|-DCMAKE_DISABLE_FIND_PACKAGE_LibArchive=ON|libarchive-dev"
  "both|-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON,-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON|libcli11-dev,nlohmann-json3-dev")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 hide)
  list(GET fields 2 packages)
  string(REPLACE "," ";" hide "${hide}")
  string(REPLACE "," ";" packages "${packages}")

  # The default: a warning, and a build without dbtable-grade.
  set(dir "${WORK_DIR}/${name}-auto")
  configure("${dir}" out result ${hide})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: configuring by default failed:\n${out}")
  endif()
  expect_message("${out}" "${packages}")
  string(REGEX MATCHALL "dbtable-grade needs" count "${out}")
  list(LENGTH count count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name}: the message is printed ${count} times, not once:\n${out}")
  endif()
  foreach(package libcli11-dev nlohmann-json3-dev libssl-dev libarchive-dev libtomlplusplus-dev)
    list(FIND packages ${package} wanted)
    string(FIND "${out}" "${package}" named)
    if(wanted EQUAL -1 AND NOT named EQUAL -1)
      message(FATAL_ERROR "${name}: ${package} is named but not missing:\n${out}")
    endif()
  endforeach()
  core_message("${out}" warning)
  if(name STREQUAL "both")
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target dbtable grader
      RESULT_VARIABLE built OUTPUT_VARIABLE build_out ERROR_VARIABLE build_out)
    if(NOT built EQUAL 0)
      message(FATAL_ERROR "${name}: the library and the grader do not build:\n${build_out}")
    endif()
    if(NOT EXISTS "${dir}/grader/grader")
      message(FATAL_ERROR "${name}: no grader/grader in ${dir}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${dir}" --target help
      OUTPUT_VARIABLE targets)
    string(FIND "${targets}" "dbtable-grade" grade_target)
    if(NOT grade_target EQUAL -1)
      message(FATAL_ERROR "${name}: dbtable-grade is still a target:\n${targets}")
    endif()
    # The test suite too configures without them: the tests of
    # dbtable-grade are left out.
    configure("${WORK_DIR}/${name}-tests" out result ${hide} -DDBTABLE_BUILD_TESTS=ON)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: configuring the tests without dbtable-grade failed:\n${out}")
    endif()
  endif()

  # Asked for explicitly: the same words, as a configure error.
  configure("${WORK_DIR}/${name}-on" out result ${hide} -DDBTABLE_BUILD_GRADE=ON)
  if(result EQUAL 0)
    message(FATAL_ERROR "${name}: configuring with DBTABLE_BUILD_GRADE=ON succeeded:\n${out}")
  endif()
  expect_message("${out}" "${packages}")
  string(FIND "${out}" "CMake Error" is_error)
  if(is_error EQUAL -1)
    message(FATAL_ERROR "${name}: no configure error:\n${out}")
  endif()
  core_message("${out}" error)
  if(NOT warning STREQUAL error OR warning STREQUAL "")
    message(FATAL_ERROR "${name}: the warning and the error differ:\n  ${warning}\n  ${error}")
  endif()
  message(STATUS "${name}: ${error}")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
