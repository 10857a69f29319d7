# Install rules: the headers under include/dbtable/, the static library, a
# CMake package (dbtable::dbtable through find_package), a pkg-config file and,
# when they are part of the build, the grader as the program dbtable-grader
# and dbtable-grade with its supervisor, its judge, the scenario sources it
# reads, the host sources it builds with each submission and its manual page.
#
# Included at the end of the top-level CMakeLists.txt, so that every target
# the build defines already exists here.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DBTABLE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/dbtable"
  CACHE STRING "Where the CMake package files of dbtable go, relative to the prefix")
mark_as_advanced(DBTABLE_INSTALL_CMAKEDIR)

# The headers go into a directory of their own. The target's install interface
# has both it and its parent, so that #include "database.h" and
# #include <dbtable/database.h> both work.
install(FILES
    "${PROJECT_SOURCE_DIR}/table/database.h"
    "${PROJECT_SOURCE_DIR}/table/exceptions.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/dbtable"
  COMPONENT dbtable_development)

install(TARGETS dbtable
  EXPORT dbtableTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dbtable_development)

install(EXPORT dbtableTargets
  NAMESPACE dbtable::
  FILE dbtableTargets.cmake
  DESTINATION "${DBTABLE_INSTALL_CMAKEDIR}"
  COMPONENT dbtable_development)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/dbtableConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/dbtableConfig.cmake"
  INSTALL_DESTINATION "${DBTABLE_INSTALL_CMAKEDIR}")
# 1.x releases keep the interface of 1.0: any 1.y satisfies a request for 1.x.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/dbtableConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/dbtableConfig.cmake"
    "${PROJECT_BINARY_DIR}/dbtableConfigVersion.cmake"
  DESTINATION "${DBTABLE_INSTALL_CMAKEDIR}"
  COMPONENT dbtable_development)

# pkg-config file. Its prefix is found from the file's own place
# (${pcfiledir}), so that `cmake --install --prefix DIR` and a moved tree work
# without a rebuild. An absolute CMAKE_INSTALL_LIBDIR pins the prefix instead.
set(_dbtable_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DBTABLE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(DBTABLE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _dbtable_pc_up "/prefix/${_dbtable_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" _dbtable_pc_up "${_dbtable_pc_up}")
  set(DBTABLE_PC_PREFIX "\${pcfiledir}/${_dbtable_pc_up}")
  set(DBTABLE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/dbtable.pc.in" "${PROJECT_BINARY_DIR}/dbtable.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/dbtable.pc"
  DESTINATION "${_dbtable_pc_dir}"
  COMPONENT dbtable_development)
unset(_dbtable_pc_dir)
unset(_dbtable_pc_up)

# The grader is built from grader/ when DBTABLE_BUILD_GRADER is on; it is
# installed under a name that cannot clash with other programs, and only when
# it grades this project's own library.
if(TARGET grader AND DBTABLE_IMPL_DIR STREQUAL "")
  install(PROGRAMS "$<TARGET_FILE:grader>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}"
    RENAME dbtable-grader
    COMPONENT dbtable_runtime)
endif()

# dbtable-grade finds its supervisor and the scenario sources relative to its
# own place, so the installed tree works from any directory and can be moved.
if(TARGET dbtable-grade)
  install(TARGETS dbtable-grade
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT dbtable_runtime)
  install(TARGETS dbtable-grade-run dbtable-grade-judge
    RUNTIME DESTINATION "${DBTABLE_GRADE_LIBEXECDIR}" COMPONENT dbtable_runtime)
  install(FILES ${DBTABLE_GRADE_SCENARIO_FILES}
    DESTINATION "${DBTABLE_GRADE_DATADIR}" COMPONENT dbtable_runtime)
  install(FILES "${PROJECT_SOURCE_DIR}/grade/doc/dbtable-grade.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT dbtable_runtime)
  foreach(file ${DBTABLE_GRADE_HOST_FILES})
    get_filename_component(subdir "${file}" DIRECTORY)
    install(FILES "${DBTABLE_GRADE_HOST_SOURCE_DIR}/${file}"
      DESTINATION "${DBTABLE_GRADE_HOSTDIR}/${subdir}" COMPONENT dbtable_runtime)
  endforeach()
endif()
