# Installs the project into a scratch DESTDIR and checks that the loader window, its desktop
# entry, its icon, the sample image and the command-line tools land where the desktop and the
# programs look for them, and that the installed programs work.
set(stage ${BUILD_DIR}/loader-install-check)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(root ${stage}${PREFIX})
set(desktop ${root}/share/applications/brenvo-loader.desktop)
set(sample ${root}/share/brenvo-loader/sample-firmware.bin)
foreach(file ${root}/bin/brenvo-loader ${root}/bin/brenvo-flash ${root}/bin/brenvo-image
             ${desktop} ${sample}
             ${root}/share/icons/hicolor/scalable/apps/brenvo-loader.svg)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${desktop} entry)
if(NOT entry MATCHES "Exec=brenvo-loader" OR NOT entry MATCHES "Icon=brenvo-loader")
  message(FATAL_ERROR "the desktop entry must start brenvo-loader with its icon")
endif()
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${desktop} RESULT_VARIABLE result
                OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT result EQUAL 0 OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${complaints}")
endif()

# The installed program finds the installed sample image, not the build tree's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                        ${root}/bin/brenvo-loader --simulate --scripted-run
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE errors TIMEOUT 90)
file(REAL_PATH ${sample} sample)
if(NOT result EQUAL 0 OR NOT log MATCHES "\n${sample}\n.*Verification successfull\n")
  message(FATAL_ERROR "the installed brenvo-loader did not program its sample image "
                      "(${result}):\n${log}${errors}")
endif()

execute_process(COMMAND ${root}/bin/brenvo-image info ${sample} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT out MATCHES "image is good")
  message(FATAL_ERROR "the installed brenvo-image did not find the sample good (${result}):\n"
                      "${out}${errors}")
endif()
execute_process(COMMAND ${root}/bin/brenvo-flash --simulate=fast --no-log-file ${sample}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors TIMEOUT 60)
# The result line goes to standard error when standard output is not a terminal.
if(NOT result EQUAL 0 OR NOT "${out}${errors}" MATCHES "brenvo-flash: success: erase, program")
  message(FATAL_ERROR "the installed brenvo-flash did not flash the sample (${result}):\n"
                      "${out}${errors}")
endif()
file(REMOVE_RECURSE ${stage})
