# brenvo-loader --simulate in Xvfb: it connects, loads IMAGE (a built image or an Intel HEX file,
# which the window builds in memory), runs Erase-Program-Verify through its own buttons, and closes
# once the simulated device is unplugged. Leaves a picture of the connected window in the build
# folder (SHOT, by default brenvo-loader-connected.png).
if(NOT DEFINED SHOT)
  set(SHOT brenvo-loader-connected.png)
endif()
set(shot ${BUILD_DIR}/${SHOT})
file(REMOVE ${shot})
# The run's log file: a folder of this test's own.
string(REGEX REPLACE "[.]png$" "-logs" logs ${shot})
file(REMOVE_RECURSE ${logs})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM
          ${XVFB_RUN} -a ${LOADER} --simulate --choose ${IMAGE} --scripted-run --screenshot ${shot}
          --log-dir ${logs}
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE errors TIMEOUT 90)
message("${log}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "brenvo-loader ended with ${result}: ${errors}")
endif()

string(REGEX REPLACE "\n$" "" log "${log}")
string(REPLACE "\n" ";" lines "${log}")
list(LENGTH lines count)
if(count LESS 2)
  message(FATAL_ERROR "the log is too short")
endif()
math(EXPR last "${count} - 1")
math(EXPR beforeLast "${count} - 2")
list(GET lines ${last} lastLine)
list(GET lines ${beforeLast} verifyLine)
if(NOT lastLine STREQUAL "LOADER disconnected" OR NOT verifyLine STREQUAL "Verification successfull")
  message(FATAL_ERROR "the log must end with the verification and the disconnection")
endif()
foreach(expected "BOOTLOADER connected" "Firmware file loaded successfully" "${IMAGE}"
                 "Flash Erased" "Programming completed")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the log: ${expected}")
  endif()
endforeach()

if(NOT EXISTS ${shot})
  message(FATAL_ERROR "no screenshot at ${shot}")
endif()
file(READ ${shot} signature LIMIT 8 HEX)
file(SIZE ${shot} size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR size LESS 2000)
  message(FATAL_ERROR "${shot} is no picture of the window (${size} bytes)")
endif()

# The window closed itself once the device was gone: its log file holds every line, each after
# its time, and the result.
file(GLOB files ${logs}/brenvo-loader-*.log)
list(LENGTH files fileCount)
if(NOT fileCount EQUAL 1)
  message(FATAL_ERROR "expected one log file in ${logs}, found: ${files}")
endif()
file(READ ${files} kept)
set(time "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][.][0-9][0-9][0-9]Z")
foreach(expected "brenvo-loader [^\n]* started [^\n]*--scripted-run" "BOOTLOADER connected"
                 "Verification successfull" "LOADER disconnected"
                 "brenvo-loader: the window closed [(]exit code 0[)]")
  if(NOT kept MATCHES "(^|\n)${time} ${expected}")
    message(FATAL_ERROR "missing from the log file ${files}: ${expected}\n${kept}")
  endif()
endforeach()
