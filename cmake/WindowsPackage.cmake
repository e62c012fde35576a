# The Windows folder a user unzips and runs: the programs (each linked statically, so nothing else
# is needed), the sample image and a short read-me, all at the top. `cmake --install` makes the
# folder; `cpack -G ZIP` (in the build folder) the zip.
install(TARGETS brenvo-flash brenvo-image RUNTIME DESTINATION .)
install(FILES ${BRENVO_SAMPLE_IMAGE} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME brenvo-loader)
set(CPACK_PACKAGE_FILE_NAME brenvo-loader-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# The same files as an installer, for those who install their tools.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
