# Renders the patch with modhost and checks the last sample: 2 V in at x2 is 4 V out (0.4).
#   cmake -DMODHOST=... -DPATCH=... -DPLUGINS=... -DOUT=... -P check_render.cmake
execute_process(COMMAND ${MODHOST} render ${PATCH} --plugins ${PLUGINS} --csv ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "modhost render failed (${rc})")
endif()
file(STRINGS ${OUT} rows)
list(GET rows -1 last)
string(REGEX REPLACE "\r$" "" last "${last}")
if(NOT last STREQUAL "255,0.400000006")
  message(FATAL_ERROR "the last row is \"${last}\", expected \"255,0.400000006\" (twice the input)")
endif()
message(STATUS "the output is twice the input")
