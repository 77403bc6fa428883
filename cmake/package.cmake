# The release packages that `make dist` makes with CPack from the kit:
#   win32: mirvak_pellox-<version>-win32.zip, the kit of real hardware, with
#          candrv.exe and the DLL on the simulated driver that it runs on in
#          sim/bin/ (taken from the win-sim build beside this one)
#   linux: the Debian package mirvak-pellox_<version>_i386.deb, the kit below /usr
if(NOT MPX_WITH_PACKAGES)
  return()
endif()

set(CPACK_PACKAGE_NAME mirvak_pellox)
set(CPACK_PACKAGE_VENDOR "Mirvak AB")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The Mirvak CAN driver library, its headers and candrv")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The mirvak_pellox developers")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(MPX_BACKEND STREQUAL "win32")
  set(MPX_DIST_SIM_BUILD ${CMAKE_BINARY_DIR}/../win-sim CACHE PATH
      "The win-sim build whose DLL and candrv.exe go into the archive's sim/bin/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME mirvak_pellox-${PROJECT_VERSION}-win32)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      ${CMAKE_BINARY_DIR} mirvak_pellox ALL /
      ${MPX_DIST_SIM_BUILD} mirvak_pellox runtime /sim)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME mirvak-pellox)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  set(CPACK_PACKAGE_DESCRIPTION
      "The library runs on the simulated Mirvak kernel driver, a CAN bench in the process; \
candrv drives it from the command line.")
endif()

include(CPack)
