# layers_check.cmake over small made-up trees: it passes a tree whose
# includes go downward only, and refuses an include upward, one beside, one
# out by "../", a folder in no layer and a cycle that the layers themselves
# allow, each with the message that names it.
#
#   cmake -DCHECK=layers_check.cmake -DWORK=<scratch folder> -P layers_refusal_test.cmake

cmake_minimum_required(VERSION 3.25)

# layers_case(<name> <layers.txt> <expected message, "" for a pass>
#             <file> <its include line or ""> ...)
function(layers_case name layers expected)
  set(tree "${WORK}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/layers.txt" "${layers}")
  set(files ${ARGN})
  while(files)
    list(POP_FRONT files file line)
    file(WRITE "${tree}/grade/${file}" "${line}\n")
  endwhile()
  execute_process(COMMAND ${CMAKE_COMMAND} -DGRADE=${tree}/grade -DLAYERS=${tree}/layers.txt
    -P ${CHECK} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: refused a tree it should pass:\n${out}")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "${name}: passed a tree it should refuse")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused without saying \"${expected}\":\n${out}")
    endif()
  endif()
endfunction()

set(two_layers "low:low\nhigh:high,low\n")
layers_case(downward "${two_layers}" ""
  low/a.h "#include <vector>"
  low/a.cpp "#include \"low/a.h\""
  high/b.cpp "#include \"low/a.h\"")
layers_case(upward "${two_layers}" "low/a.cpp: includes \"high/b.h\""
  low/a.cpp "#include \"high/b.h\""
  high/b.h "")
layers_case(beside "low:low\nleft:left,low\nright:right,low\n"
  "left/a.cpp: includes \"right/b.h\""
  left/a.cpp "#include \"right/b.h\""
  right/b.h "")
layers_case(parent "${two_layers}" "out of its folder by ../"
  high/b.cpp "#include \"../low/a.h\""
  low/a.h "")
layers_case(unlayered "${two_layers}" "its folder stray/ is in no layer"
  stray/c.cpp "")
layers_case(cycle "one:one,two\ntwo:two,one\n" "a cycle: one/ includes two"
  one/a.h "#include \"two/b.h\""
  two/b.h "#include \"one/a.h\"")
