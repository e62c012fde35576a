# What the Windows build needs that the Linux build takes from the system: included by the top
# CMakeLists.txt when building for Windows (cross build with cmake/mingw-w64-x86_64.cmake).

# <windows.h> without these defines std::min/std::max away as macros and pulls in most of the SDK.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

# CLI11 and nlohmann/json are header-only. The cross compiler must not see the build machine's
# /usr/include as a whole (its C library headers would shadow MinGW's), so a folder of its own
# holds links to just these two header trees.
set(_header_only ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${_header_only})
foreach(_dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_header_only}/${_dir} SYMBOLIC)
endforeach()
add_library(brenvo_header_only INTERFACE)
target_include_directories(brenvo_header_only SYSTEM INTERFACE ${_header_only})
add_library(CLI11::CLI11 ALIAS brenvo_header_only)
add_library(nlohmann_json::nlohmann_json ALIAS brenvo_header_only)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(BRENVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BRENVO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_target gtest gtest_main gmock gmock_main)
    # Its own warnings are not ours to fail on.
    target_compile_options(${_target} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${_target})
      add_library(GTest::${_target} ALIAS ${_target})
    endif()
  endforeach()
endif()

# The tests (and the build steps that run our tools) run under wine, in a wine prefix of this
# build folder's own, made once here.
find_program(BRENVO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT BRENVO_WINE)
  message(WARNING "wine64 not found: the build cannot run its tools or tests (install wine64)")
else()
  set(BRENVO_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  set(_runner ${PROJECT_BINARY_DIR}/wine-run.sh)
  file(WRITE ${_runner}
       "#!/bin/sh\n"
       "# Runs a Windows program of this build under wine, in the build's own wine prefix.\n"
       "WINEPREFIX='${BRENVO_WINEPREFIX}' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \\\n"
       "  exec '${BRENVO_WINE}' \"$@\"\n")
  file(CHMOD ${_runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  if(NOT EXISTS ${BRENVO_WINEPREFIX}/system.reg)
    message(STATUS "Making the wine prefix ${BRENVO_WINEPREFIX}")
    execute_process(COMMAND ${_runner} wineboot --init RESULT_VARIABLE _booted OUTPUT_QUIET
                    ERROR_QUIET)
    if(NOT _booted EQUAL 0)
      message(WARNING "wineboot --init failed (${_booted})")
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_runner})
endif()
