# Runs scripts/screenshots.sh into the build folder, then checks each picture that README.md and
# docs/user-guide.md show: it is in docs/images, the script made it afresh, and a picture of the
# window differs from the fresh one by little (a moved or renamed control, a changed layout or a
# changed line of the log shows as a large difference: run the script and commit its pictures).
set(fresh ${BUILD_DIR}/doc-pictures)
file(REMOVE_RECURSE ${fresh})
execute_process(COMMAND ${SOURCE_DIR}/scripts/screenshots.sh ${BUILD_DIR} ${fresh}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE made ERROR_VARIABLE errors TIMEOUT 240)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "scripts/screenshots.sh ended with ${result}:\n${made}\n${errors}")
endif()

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
    # RMSE normalised to 0..1; the search's sweeping bar and the caret stay far below the limit.
    execute_process(COMMAND ${COMPARE} -metric RMSE ${committed} ${fresh}/${name} null:
                    RESULT_VARIABLE differs ERROR_VARIABLE metric)
    if(NOT metric MATCHES "\\(([0-9.e-]+)\\)")
      message(FATAL_ERROR "${name}: the pictures cannot be compared (${metric}): their sizes "
                          "differ, so the window changed; run scripts/screenshots.sh")
    endif()
    set(rmse ${CMAKE_MATCH_1})
    message("${name}: ${rmse}")
    if(rmse GREATER 0.05)
      message(FATAL_ERROR "${name} no longer shows the window as it is (difference ${rmse}); "
                          "run scripts/screenshots.sh and commit docs/images")
    endif()
  endif()
endforeach()
message("pictures checked: ${shown}")
