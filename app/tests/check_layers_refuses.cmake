# The layers check refuses what it must: over a small tree that breaks its table in every folder
# the check reads (src, include, platform, the photo library's src and include, shell/src and
# main.cpp each include top, which nothing may use), whose table allows an edge no include uses
# and has a circle (one and two), and whose exception matches no include, it fails and names each
# of them; and it lets the allowed includes (top, shell and main include low) through.
execute_process(COMMAND ${NODE} ${CHECK} ${FIXTURE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layers check passed a tree that breaks its table:\n${out}${err}")
endif()
foreach(expected "app/src/low/low.cpp:3: low -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/include/lq/app/low/low.h:3: low -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/platform/platform.cpp:1: platform -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/photo/src/photo.cpp:1: photo -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/photo/include/lq/app/photo.h:3: photo -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/shell/src/shell.cpp:3: shell -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/main.cpp:3: main -> top (lq/app/top/top.h) is not in app/layers.txt"
                 "app/layers.txt: top uses photo, which no include needs; remove it"
                 "app/layers.txt: the exception \"app/src/low/low.cpp lq/app/gone/gone.h\" matches no include; remove it"
                 "app/layers.txt: the table has a circle: one -> two -> one")
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layers check did not say \"${expected}\"; it said:\n${err}")
  endif()
endforeach()
foreach(allowed "top -> low" "shell -> low" "main -> low" "top uses low" "shell uses low" "main uses low")
  string(FIND "${err}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the layers check refused an allowed include:\n${err}")
  endif()
endforeach()
