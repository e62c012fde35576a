# The Debian package, made by `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/bootstrap.sh package). It holds what `cmake --install`
# installs, and the files Debian asks of every package: the copyright and the changelog.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # A package for /usr/local would put the udev rule and the rest where no package may.
  message(STATUS "No Debian package from this build: configure with -DCMAKE_INSTALL_PREFIX=/usr")
  return()
endif()
include(GNUInstallDirs)

# A placeholder until the project has an address of its own that takes mail: a release sets
# -DBRENVO_DEB_MAINTAINER="NAME <ADDRESS>".
set(BRENVO_DEB_MAINTAINER "Brenvo Loader developers <brenvo-loader@example.com>"
    CACHE STRING "The Debian package's maintainer, NAME <ADDRESS>")

set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/brenvo-loader)
set(_debian_dir ${PROJECT_BINARY_DIR}/packaging/debian)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${_doc_dir})
# The changelog's date is the commit's, so that the same tree makes the same package.
execute_process(COMMAND git log -1 --format=%aD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE BRENVO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT BRENVO_CHANGELOG_DATE)
  string(TIMESTAMP BRENVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${_debian_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_debian_dir}/changelog.gz
  COMMAND gzip -9 -n -c ${_debian_dir}/changelog > ${_debian_dir}/changelog.gz
  DEPENDS ${_debian_dir}/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${_debian_dir}/changelog.gz)
install(FILES ${_debian_dir}/changelog.gz DESTINATION ${_doc_dir})

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvo-loader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BRENVO_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware loader for the Brenvo USB audio device")
# The long description only: CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brenvo Loader finds the Brenvo USB audio device, sends it into its
bootloader, and erases, programs and verifies its flash with a new firmware
image (a built image or an Intel HEX file), then starts the new firmware.
.
This package holds the loader window (brenvo-loader), the command-line
flasher for scripts and production benches (brenvo-flash, several devices
at once), the image tool (brenvo-image), the udev rule that lets the user at
the seat open the device, a sample image for the simulated device, and
brenvo-sim-uhid, which presents the simulated device to the kernel through
/dev/uhid so that the loader can be tried without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what the programs are linked with, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Qt loads at run time, which no linker sees: the platform plugins that open the window on
# X11 or Wayland, and the SVG plugin that draws the window's icon.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The debugging information stays in the build folder's programs.
set(CPACK_STRIP_FILES ON)
include(CPack)
