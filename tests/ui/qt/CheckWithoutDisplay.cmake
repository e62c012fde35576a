# brenvo-loader with no display at all: a plain message naming brenvo-flash and a non-zero exit,
# never Qt's abort.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
          ${LOADER} --simulate
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
message("exit ${result}: ${err}")
if(result EQUAL 0 OR NOT result MATCHES "^[0-9]+$" OR result GREATER 127)
  message(FATAL_ERROR "expected a plain error exit, got '${result}'")
endif()
if(NOT err MATCHES "no display" OR NOT err MATCHES "brenvo-flash")
  message(FATAL_ERROR "the message must say there is no display and name brenvo-flash")
endif()
