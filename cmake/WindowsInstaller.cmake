# The Windows installer: brenvo-loader-VERSION-x64.msi in the build folder, made by wixl (package
# wixl) from packaging/windows/brenvo-loader.wxs.in. Included by cmake/WindowsPackage.cmake in the
# Windows build; `cmake --build build-windows --target brenvo-loader-msi` makes it (it is not part
# of the default build, which the tests wait on). It installs per machine into
# Program Files\Brenvo Loader the same files as the zip (cmake/WindowsPackage.cmake), with a
# Start-menu shortcut to the window and an uninstall entry.
find_program(BRENVO_WIXL wixl DOC "wixl, the MSI builder (package wixl)")
if(NOT BRENVO_WIXL)
  message(STATUS "wixl not found: no brenvo-loader-msi target (install wixl)")
  return()
endif()

# Windows finds every earlier version of the product by this code: never change it.
set(BRENVO_MSI_UPGRADE_CODE 5FB299A0-F3CC-45E8-ACBF-FA014B2D8539)
# One product code per version: a new version is a major upgrade of the last, and a rebuild of the
# same version is the same product.
string(UUID BRENVO_MSI_PRODUCT_CODE NAMESPACE ${BRENVO_MSI_UPGRADE_CODE} NAME ${PROJECT_VERSION}
       TYPE SHA1 UPPER)

set(_msi_dir ${PROJECT_BINARY_DIR}/msi)
set(_wxs ${_msi_dir}/brenvo-loader.wxs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/brenvo-loader.wxs.in ${_wxs} @ONLY)

# The icon beside the uninstall entry: the window's own picture, in the sizes the list shows.
set(_svg ${PROJECT_SOURCE_DIR}/packaging/brenvo-loader.svg)
set(_ico ${_msi_dir}/brenvo-loader.ico)
add_custom_command(OUTPUT ${_ico}
                   COMMAND ${BRENVO_CONVERT} -background none -density 384 ${_svg} -depth 8
                           -define icon:auto-resize=48,32,16 ${_ico}
                   DEPENDS ${_svg}
                   COMMENT "Drawing the installer's icon"
                   VERBATIM)

# wixl reads each file by a name relative to the folder it runs in (it refuses absolute names), so
# the files are gathered into one folder first, under the names they are installed with.
set(_stage ${_msi_dir}/files)
file(MAKE_DIRECTORY ${_stage})
set(_readme ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt)
set(BRENVO_MSI ${PROJECT_BINARY_DIR}/brenvo-loader-${PROJECT_VERSION}-x64.msi)
add_custom_command(
  OUTPUT ${BRENVO_MSI}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:brenvo-loader> $<TARGET_FILE:brenvo-flash>
          $<TARGET_FILE:brenvo-image> ${BRENVO_SAMPLE_IMAGE} ${_readme} ${_ico} ${_stage}
  # --arch x64: 64-bit components, and ProgramFiles64Folder is the 64-bit Program Files.
  COMMAND ${BRENVO_WIXL} --arch x64 --output ${BRENVO_MSI} ${_wxs}
  WORKING_DIRECTORY ${_stage}
  DEPENDS ${_wxs} ${_ico} ${_readme} brenvo-loader brenvo-flash brenvo-image sample_image
          ${BRENVO_SAMPLE_IMAGE}
  COMMENT "Making brenvo-loader-${PROJECT_VERSION}-x64.msi with wixl"
  VERBATIM)
add_custom_target(brenvo-loader-msi DEPENDS ${BRENVO_MSI})
