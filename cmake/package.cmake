# The release packages that `make dist` makes with CPack from the kit:
#   win32: mirvak_pellox-<version>-win32.zip, the kit of real hardware, with
#          candrv.exe and the DLL on the simulated driver that it runs on in
#          sim/bin/ (taken from the win-sim build beside this one)
#   linux: the kit below /usr in Debian's three packages, one per component
#          (cmake/install.cmake): the library, libmirvak-pellox<major>; the
#          headers, the link to build with, the CMake package and the
#          pkg-config file, libmirvak-pellox-dev; and candrv
if(NOT MPX_WITH_PACKAGES)
  return()
endif()

set(CPACK_PACKAGE_NAME mirvak_pellox)
set(CPACK_PACKAGE_VENDOR "Mirvak AB")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The project has no address of its own for this yet; .invalid is a domain
# that nothing is ever delivered to.
set(MPX_PACKAGE_MAINTAINER "The mirvak_pellox developers <mirvak_pellox@mirvak.invalid>" CACHE STRING
    "The Debian packages' maintainer: a name and an address")
set(CPACK_PACKAGE_CONTACT "${MPX_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(MPX_BACKEND STREQUAL "win32")
  set(MPX_DIST_SIM_BUILD ${CMAKE_BINARY_DIR}/../win-sim CACHE PATH
      "The win-sim build whose DLL and candrv.exe go into the archive's sim/bin/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME mirvak_pellox-${PROJECT_VERSION}-win32)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      ${CMAKE_BINARY_DIR} mirvak_pellox ALL /
      ${MPX_DIST_SIM_BUILD} mirvak_pellox library /sim
      ${MPX_DIST_SIM_BUILD} mirvak_pellox tool /sim)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tool)
# The install runs with the prefix /usr itself, so that candrv loses its
# run path there (cmake/install.cmake).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SOURCE mirvak-pellox)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends as dpkg-shlibdeps computes them from the libraries each binary
# needs; on the library of this source, its exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(MPX_LIBRARY_DEPENDS "${MPX_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${MPX_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# Its shlibs file promises its interface to hosts built against a version
# from that version on; dpkg's trigger runs ldconfig when it comes or goes.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Mirvak CAN driver library on a simulated kernel driver
The library offers the ncd driver library interface and the dv/dvext
measurement interface of the Mirvak CAN driver library. On Linux it runs on
the simulated Mirvak kernel driver, a CAN bench in the process with cards,
channels and virtual buses, which a host drives through its control API.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${MPX_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${MPX_LIBRARY_DEPENDS}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Mirvak CAN driver library: development files
The headers of the Mirvak CAN driver library and of the simulated kernel
driver's control API, the link to build with, the CMake package, the
pkg-config file and two example hosts in C.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${MPX_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${MPX_LIBRARY_DEPENDS}")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool of the Mirvak CAN driver library
candrv runs the Mirvak CAN driver library on a simulated CAN bench: it lists
channels, sends, dumps and replays frames as can-utils do, writes captures
for Wireshark, runs a measurement host's cycle and serves the channels to
socketcand clients.")

# Each package's documentation folder holds the copyright and the changelog,
# gzipped as Debian ships them. The changelog is dated by the commit it is
# built from (or SOURCE_DATE_EPOCH), so that a commit makes the same text.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
string(TIMESTAMP MPX_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(component library development tool)
  string(TOUPPER ${component} name)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION share/doc/${CPACK_DEBIAN_${name}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

include(CPack)
