# brenvo-loader where no display can be opened (none named, an X display with no server on it, a
# Wayland socket that is not there): a plain message naming what could not be opened and
# brenvo-flash, and exit code 2, never Qt's abort. QT_QPA_PLATFORM=offscreen needs no display.
set(work ${BUILD_DIR}/without-display-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/runtime)

# An X display with nothing on it: the first of these without a server's socket.
set(none "")
foreach(number RANGE 97 80 -1)
  if(NOT EXISTS /tmp/.X11-unix/X${number})
    set(none ":${number}")
    break()
  endif()
endforeach()
if(NOT none)
  message(FATAL_ERROR "every X display from :80 to :97 has a server: none to test with")
endif()

set(failures "")
# expect(NAME [ENV var=value...] [ARGS ...] WHY text): the loader, in an environment with DISPLAY,
# WAYLAND_DISPLAY, XDG_SESSION_TYPE and QT_QPA_PLATFORM unset but for ENV, ends with the message.
function(expect name)
  cmake_parse_arguments(E "" "WHY" "ENV;ARGS" ${ARGN})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=WAYLAND_SOCKET
            --unset=XDG_SESSION_TYPE --unset=QT_QPA_PLATFORM ${E_ENV}
            ${LOADER} --simulate --no-log-file ${E_ARGS}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  string(CONCAT expected "brenvo-loader: no display to open the window on (${E_WHY}).\n"
                "On a machine without a display, use brenvo-flash instead")
  string(FIND "${err}" "${expected}" at)
  if(NOT result STREQUAL "2" OR NOT at EQUAL 0)
    set(failures "${failures}\n${name}: exit ${result}, stderr: ${err}" PARENT_SCOPE)
  endif()
endfunction()

expect(nothing_named WHY "neither DISPLAY nor WAYLAND_DISPLAY is set")
expect(x_display_without_a_server ENV DISPLAY=${none}
       WHY "the X display \"${none}\" cannot be opened")
expect(xcb_chosen_without_a_server ENV DISPLAY=${none} QT_QPA_PLATFORM=xcb
       WHY "the X display \"${none}\" cannot be opened")
expect(display_option_without_a_server ARGS -display ${none}
       WHY "the X display \"${none}\" cannot be opened")
expect(xcb_chosen_with_nothing_named ENV QT_QPA_PLATFORM=xcb WHY "DISPLAY is not set")
# Wayland first, then X11, as Qt tries them; each is named.
expect(wayland_socket_not_there ENV WAYLAND_DISPLAY=brenvo-none XDG_RUNTIME_DIR=${work}/runtime
       WHY "the Wayland display \"${work}/runtime/brenvo-none\" cannot be reached and DISPLAY is not set")
expect(wayland_and_x_both_away
       ENV WAYLAND_DISPLAY=${work}/runtime/brenvo-none DISPLAY=${none}
       WHY "the Wayland display \"${work}/runtime/brenvo-none\" cannot be reached and the X display \"${none}\" cannot be opened")

# A platform that needs no display starts, whatever DISPLAY names: the window is drawn.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DISPLAY=${none} QT_QPA_PLATFORM=offscreen
          ${LOADER} --simulate --no-log-file --shoot-at searching --screenshot ${work}/offscreen.png
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(err MATCHES "no display" OR NOT EXISTS ${work}/offscreen.png)
  set(failures "${failures}\noffscreen_needs_no_display: exit ${result}, stderr: ${err}")
endif()

if(failures)
  message(FATAL_ERROR "brenvo-loader without a display:${failures}")
endif()
