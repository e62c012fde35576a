# The window at a scale factor of 2 in a real X server: every control's rectangle is its rectangle
# at factor 1, doubled (within a pixel of rounding), inside the window and with its caption whole.
# Leaves both pictures in the build folder.
foreach(scale 1 2)
  set(shot ${BUILD_DIR}/brenvo-loader-scale${scale}.png)
  file(REMOVE ${shot})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM QT_SCALE_FACTOR=${scale}
            QT_ENABLE_HIGHDPI_SCALING=1 ${XVFB_RUN} -a -s "-screen 0 1600x1200x24"
            ${LOADER} --simulate --choose ${IMAGE} --scripted-run --screenshot ${shot}
            --report-events
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors TIMEOUT 90)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "brenvo-loader at scale ${scale} ended with ${result}: ${errors}")
  endif()
  string(REGEX MATCHALL "layout [^\n]+" layout${scale} "${out}")
  list(LENGTH layout${scale} count)
  if(count LESS 9)
    message(FATAL_ERROR "scale ${scale}: too few controls reported:\n${out}")
  endif()
  message("scale ${scale}:\n${layout${scale}}")
endforeach()

foreach(line IN LISTS layout2)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 1 name)
  list(GET fields 6 fits)
  if(NOT fits STREQUAL "fits")
    message(FATAL_ERROR "clipped at scale 2: ${line}")
  endif()
  set(found FALSE)
  foreach(small IN LISTS layout1)
    string(REPLACE " " ";" smallFields "${small}")
    list(GET smallFields 1 smallName)
    if(smallName STREQUAL name)
      set(found TRUE)
      foreach(i 2 3 4 5)
        list(GET fields ${i} big)
        list(GET smallFields ${i} little)
        math(EXPR diff "${big} - 2 * ${little}")
        if(diff GREATER 2 OR diff LESS -2)
          message(FATAL_ERROR "${name} at scale 2 is not its scale-1 place doubled: ${line} / ${small}")
        endif()
      endforeach()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${name} is missing at scale 1")
  endif()
endforeach()

execute_process(COMMAND identify -format "%w %h" ${BUILD_DIR}/brenvo-loader-scale1.png
                OUTPUT_VARIABLE size1)
execute_process(COMMAND identify -format "%w %h" ${BUILD_DIR}/brenvo-loader-scale2.png
                OUTPUT_VARIABLE size2)
message("pictures: ${size1} and ${size2}")
