# Runs scripts/screenshots.sh into the build folder, then checks each picture that README.md and
# docs/user-guide.md show: it is in docs/images, the script made it afresh, and a picture of the
# window shows the window's controls as they are now: outside the log pane (whose lines may change
# with any message) it differs from the fresh one by little. A moved, resized or renamed control
# shows as a large difference: run the script and commit its pictures.
set(fresh ${BUILD_DIR}/doc-pictures)
file(REMOVE_RECURSE ${fresh})
execute_process(COMMAND ${SOURCE_DIR}/scripts/screenshots.sh ${BUILD_DIR} ${fresh}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE made ERROR_VARIABLE errors TIMEOUT 240)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scripts/screenshots.sh ended with ${result}:\n${made}\n${errors}")
endif()

# Where the log pane is, from the window itself.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=QT_SCALE_FACTOR
          XDG_CONFIG_HOME=${fresh} xvfb-run -a -s "-screen 0 1024x768x24"
          ${BUILD_DIR}/bin/brenvo-loader --simulate --shoot-at connected
          --screenshot ${fresh}/layout.png --report-events
  RESULT_VARIABLE result OUTPUT_VARIABLE events TIMEOUT 60)
if(NOT events MATCHES "layout logPane ([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+)")
  message(FATAL_ERROR "the window did not say where its log is:\n${events}")
endif()
math(EXPR logRight "${CMAKE_MATCH_1} + ${CMAKE_MATCH_3} - 1")
math(EXPR logBottom "${CMAKE_MATCH_2} + ${CMAKE_MATCH_4} - 1")
set(logBox "rectangle ${CMAKE_MATCH_1},${CMAKE_MATCH_2} ${logRight},${logBottom}")

set(shown "")
foreach(doc README.md docs/user-guide.md)
  file(READ ${SOURCE_DIR}/${doc} text)
  string(REGEX MATCHALL "docs/images/[A-Za-z0-9_.-]+\\.png|images/[A-Za-z0-9_.-]+\\.png" refs
         "${text}")
  foreach(ref IN LISTS refs)
    get_filename_component(name ${ref} NAME)
    list(APPEND shown ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES shown)
list(LENGTH shown count)
if(count LESS 5)
  message(FATAL_ERROR "the documents show only ${count} pictures: ${shown}")
endif()

foreach(name IN LISTS shown)
  set(committed ${SOURCE_DIR}/docs/images/${name})
  if(NOT EXISTS ${committed})
    message(FATAL_ERROR "${name} is shown but not in docs/images")
  endif()
  if(NOT EXISTS ${fresh}/${name})
    message(FATAL_ERROR "${name} is shown but scripts/screenshots.sh does not make it")
  endif()
  if(name MATCHES "^window-")
    # Both with the log pane blacked out; RMSE normalised to 0..1, where the search's sweeping bar
    # stays far below the limit.
    foreach(which committed fresh)
      if(which STREQUAL "committed")
        set(from ${committed})
      else()
        set(from ${fresh}/${name})
      endif()
      execute_process(COMMAND ${CONVERT} ${from} -fill black -draw "${logBox}"
                              ${fresh}/masked-${which}-${name} RESULT_VARIABLE masked)
      if(NOT masked EQUAL 0)
        message(FATAL_ERROR "cannot mask ${from}")
      endif()
    endforeach()
    execute_process(COMMAND ${COMPARE} -metric RMSE ${fresh}/masked-committed-${name}
                            ${fresh}/masked-fresh-${name} null:
                    RESULT_VARIABLE differs ERROR_VARIABLE metric)
    if(NOT metric MATCHES "\\(([0-9.e-]+)\\)")
      message(FATAL_ERROR "${name}: the pictures cannot be compared (${metric}): their sizes "
                          "differ, so the window changed; run scripts/screenshots.sh")
    endif()
    set(rmse ${CMAKE_MATCH_1})
    message("${name}: ${rmse}")
    if(rmse GREATER 0.03)
      message(FATAL_ERROR "${name} no longer shows the window as it is (difference ${rmse}); "
                          "run scripts/screenshots.sh and commit docs/images")
    endif()
  endif()
endforeach()
message("pictures checked: ${shown}")
