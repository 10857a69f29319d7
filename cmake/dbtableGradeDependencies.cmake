# Decides whether dbtable-grade is built, from DBTABLE_BUILD_GRADE and from
# what this system has. dbtable-grade needs CLI11, nlohmann-json, libseccomp
# (its boxes' network filter, found here as dbtable::seccomp) OpenSSL's libcrypto
# (the SHA-256 of each graded submission's files), libarchive (submission
# archives, feedback zips) and toml++ (course files); the library and `grader`
# need none of them.
#
#   AUTO  build it when all are found; else say once what is missing and
#         build the rest (the default of a top-level build)
#   ON    build it; configuring fails, with the same words, when one is missing
#   OFF   do not build it
#
# Sets DBTABLE_GRADE_ENABLED to ON or OFF. DBTABLE_GRADE_MISSING_MESSAGE holds
# the words, for the test that checks them.

string(TOUPPER "${DBTABLE_BUILD_GRADE}" _dbtable_grade_mode)
if(_dbtable_grade_mode STREQUAL "AUTO")
  set(_dbtable_grade_required OFF)
elseif(DBTABLE_BUILD_GRADE)
  set(_dbtable_grade_required ON)
else()
  set(DBTABLE_GRADE_ENABLED OFF)
  return()
endif()

# Looked for quietly: a missing package is reported below, in one message
# that names the Debian packages, not by CMake's generic one per package.
set(_dbtable_grade_missing "")
find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
  list(APPEND _dbtable_grade_missing libcli11-dev)
endif()
find_package(nlohmann_json 3 CONFIG QUIET)
if(NOT nlohmann_json_FOUND)
  list(APPEND _dbtable_grade_missing nlohmann-json3-dev)
endif()
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(NOT OpenSSL_FOUND)
  list(APPEND _dbtable_grade_missing libssl-dev)
endif()
find_path(DBTABLE_SECCOMP_INCLUDE_DIR seccomp.h)
find_library(DBTABLE_SECCOMP_LIBRARY seccomp)
if(DBTABLE_SECCOMP_INCLUDE_DIR AND DBTABLE_SECCOMP_LIBRARY)
  if(NOT TARGET dbtable::seccomp)
    add_library(dbtable::seccomp UNKNOWN IMPORTED)
    set_target_properties(dbtable::seccomp PROPERTIES
      IMPORTED_LOCATION "${DBTABLE_SECCOMP_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${DBTABLE_SECCOMP_INCLUDE_DIR}")
  endif()
else()
  list(APPEND _dbtable_grade_missing libseccomp-dev)
endif()
# libarchive: submissions handed in as zip, tar or tar.gz archives.
find_package(LibArchive 3 QUIET)
if(NOT LibArchive_FOUND)
  list(APPEND _dbtable_grade_missing libarchive-dev)
endif()
find_package(tomlplusplus 3 CONFIG QUIET)
if(NOT tomlplusplus_FOUND)
  list(APPEND _dbtable_grade_missing libtomlplusplus-dev)
endif()

if(_dbtable_grade_missing STREQUAL "")
  set(DBTABLE_GRADE_ENABLED ON)
else()
  list(JOIN _dbtable_grade_missing " " _dbtable_grade_packages)
  set(DBTABLE_GRADE_MISSING_MESSAGE
    "dbtable-grade needs CLI11, nlohmann-json, libseccomp, OpenSSL, libarchive and toml++. Missing Debian packages: ${_dbtable_grade_packages}. "
    "Install them with `bash scripts/install-packages.sh grader` (or apt-get install ${_dbtable_grade_packages}).")
  string(JOIN "" DBTABLE_GRADE_MISSING_MESSAGE ${DBTABLE_GRADE_MISSING_MESSAGE})
  set(DBTABLE_GRADE_ENABLED OFF)
  if(_dbtable_grade_required)
    message(FATAL_ERROR "${DBTABLE_GRADE_MISSING_MESSAGE}\n"
      "DBTABLE_BUILD_GRADE is ON; configure with -DDBTABLE_BUILD_GRADE=OFF to build without it.")
  endif()
  message(WARNING "${DBTABLE_GRADE_MISSING_MESSAGE}\n"
    "Building the library and the grader without dbtable-grade.")
endif()
unset(_dbtable_grade_mode)
unset(_dbtable_grade_required)
unset(_dbtable_grade_missing)
unset(_dbtable_grade_packages)
