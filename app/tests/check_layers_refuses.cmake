# The layers check refuses what it must: over a small tree whose includes break its table (low
# includes top) and whose table has a circle (one and two), it fails and names both, and it lets
# the allowed include (top includes low) through.
#   cmake -DNODE=<node> -DCHECK=<check_layers.mjs> -DFIXTURE=<the small tree> -P check_layers_refuses.cmake
execute_process(COMMAND ${NODE} ${CHECK} ${FIXTURE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layers check passed a tree that breaks its table:\n${out}${err}")
endif()
foreach(expected "app/src/low/low.cpp:3: low -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/layers.txt: the table has a circle: one -> two -> one")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layers check did not say \"${expected}\"; it said:\n${err}")
  endif()
endforeach()
string(FIND "${err}" "top -> low" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the layers check refused an allowed include:\n${err}")
endif()
