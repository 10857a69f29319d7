# Checks the include lines of grade/ against its layers. LAYERS has a line
# per folder, "folder:allowed,allowed,...", naming the folders it may include
# (its own and those of the layers below it; grade/CMakeLists.txt writes it).
# Fails when
#  - a file includes "folder/..." of a folder of grade/ that its own folder
#    may not include (an include upward, or beside);
#  - an include leaves its folder by "../";
#  - a folder holding sources is in no layer;
#  - the graph of folders that include one another has a cycle.
#
#   cmake -DGRADE=<grade/> -DLAYERS=<layers.txt> -P layers_check.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED GRADE OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "usage: cmake -DGRADE=<dir> -DLAYERS=<file> -P layers_check.cmake")
endif()

get_filename_component(GRADE "${GRADE}" ABSOLUTE)
set(folders "")
file(STRINGS "${LAYERS}" layer_lines)
foreach(line IN LISTS layer_lines)
  if(NOT line MATCHES "^([^:]+):(.*)$")
    message(FATAL_ERROR "${LAYERS}: not a layer line: ${line}")
  endif()
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" allowed_${folder} "${CMAKE_MATCH_2}")
  list(APPEND folders ${folder})
  set(edges_${folder} "")
endforeach()

set(problems "")
file(GLOB_RECURSE sources RELATIVE "${GRADE}" "${GRADE}/*.h" "${GRADE}/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  if(NOT source MATCHES "^([^/]+)/")
    continue()
  endif()
  set(folder "${CMAKE_MATCH_1}")
  if(NOT folder IN_LIST folders)
    list(APPEND problems "${source}: its folder ${folder}/ is in no layer")
    continue()
  endif()
  file(STRINGS "${GRADE}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "\"([^\"]*)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    if(included MATCHES "^\\.\\./|/\\.\\./")
      list(APPEND problems "${source}: includes \"${included}\", out of its folder by ../")
      continue()
    endif()
    # "file.h" is beside the file; a first part that is no folder of grade/
    # is a library's own.
    if(NOT included MATCHES "^([^/]+)/" OR NOT IS_DIRECTORY "${GRADE}/${CMAKE_MATCH_1}")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT target IN_LIST allowed_${folder})
      list(JOIN allowed_${folder} ", " allowed)
      list(APPEND problems
        "${source}: includes \"${included}\", but ${folder}/ may include only ${allowed}")
    endif()
    if(target IN_LIST folders AND NOT target IN_LIST edges_${folder})
      list(APPEND edges_${folder} ${target})
    endif()
  endforeach()
endforeach()

# A cycle: take away, again and again, the folders that include none of
# those left; what cannot be taken away holds a cycle.
set(left ${folders})
set(progress TRUE)
while(left AND progress)
  set(progress FALSE)
  foreach(folder IN LISTS left)
    set(leaf TRUE)
    foreach(target IN LISTS edges_${folder})
      if(target IN_LIST left)
        set(leaf FALSE)
      endif()
    endforeach()
    if(leaf)
      list(REMOVE_ITEM left ${folder})
      set(progress TRUE)
    endif()
  endforeach()
endwhile()
if(left)
  foreach(folder IN LISTS left)
    list(JOIN edges_${folder} ", " targets)
    list(APPEND problems "a cycle: ${folder}/ includes ${targets}")
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the layers of ${GRADE} are broken:\n  ${text}")
endif()
list(LENGTH folders count)
message(STATUS "${count} folders, every include downward, no cycle")
