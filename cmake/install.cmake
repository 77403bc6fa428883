# The developer's kit that `cmake --install` puts into a prefix:
#   include/mirvak_pellox/   the public headers (and simdrv.h on the simulated driver)
#   bin/                     mirvak_pellox.dll, candrv
#   lib/                     the import library mirvak_pellox.lib, or libmirvak_pellox.so.N
#   lib/cmake/mirvak_pellox/ the CMake package: find_package(mirvak_pellox CONFIG)
#                            gives the target mirvak_pellox::mirvak_pellox; and
#                            the toolchain file of the kit's platform
#   lib/pkgconfig/           mirvak_pellox.pc (Linux)
#   share/man/man1/          candrv.1.gz (Linux)
#   the README, example.bench and the examples: at the top on Windows, where a
#   reader of the archive looks first; on Linux in the documentation folders of
#   the Debian packages that hold them (cmake/package.cmake), the README and
#   example.bench in candrv's, the README and the examples in the -dev one's
# The components are those packages: "library" is what a host needs to run,
# "tool" candrv and its page, "development" what a host needs to be built.
include(CMakePackageConfigHelpers)

set(MPX_PACKAGE_DIR lib/cmake/mirvak_pellox)
set(MPX_INCLUDE_DIR include/mirvak_pellox)
# Debian's names: the library's package after its soname.
set(MPX_LIBRARY_PACKAGE libmirvak-pellox${PROJECT_VERSION_MAJOR})
set(MPX_DEV_PACKAGE libmirvak-pellox-dev)
set(MPX_TOOL_PACKAGE candrv)
if(WIN32)
  set(MPX_DOC_DIR .)
  set(MPX_DEV_DOC_DIR .)
  set(MPX_DOC_COMPONENT development)
  set(MPX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake)
else()
  set(MPX_DOC_DIR share/doc/${MPX_TOOL_PACKAGE})
  set(MPX_DEV_DOC_DIR share/doc/${MPX_DEV_PACKAGE})
  set(MPX_DOC_COMPONENT tool)
  set(MPX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/linux-i686.cmake)
endif()
get_filename_component(MPX_TOOLCHAIN_NAME ${MPX_TOOLCHAIN} NAME)

install(TARGETS mirvak_pellox EXPORT mirvak_pellox-targets
  RUNTIME DESTINATION bin COMPONENT library
  LIBRARY DESTINATION lib COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION lib COMPONENT development
  INCLUDES DESTINATION ${MPX_INCLUDE_DIR})

file(GLOB MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
if(MPX_BACKEND STREQUAL "sim")
  list(APPEND MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/sim/simdrv.h)
endif()
install(FILES ${MPX_PUBLIC_HEADERS} DESTINATION ${MPX_INCLUDE_DIR} COMPONENT development)

if(TARGET candrv)
  # Beside the DLL on Windows. On Linux it finds the .so in ../lib, but in
  # /usr it takes it from the system's own path like any program there.
  set_target_properties(candrv PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS candrv RUNTIME DESTINATION bin COMPONENT tool)
  if(NOT WIN32)
    install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                    file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}/usr/bin/candrv\")
                  endif()" COMPONENT tool)
  endif()
  # The page runs candrv, which the fuzz build does not build.
  if(MPX_WITH_MAN_PAGE)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/candrv.1 ${CMAKE_BINARY_DIR}/candrv.1.gz
      COMMAND ${CMAKE_COMMAND} -DCANDRV=$<TARGET_FILE:candrv> -DTEMPLATE=${PROJECT_SOURCE_DIR}/tools/candrv.1.in
              -DOUTPUT=${CMAKE_BINARY_DIR}/candrv.1 -DPROJECT_VERSION=${PROJECT_VERSION} -DMPX_DOC_DIR=${MPX_DOC_DIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/candrv_man.cmake
      # As Debian ships pages: at the highest level, with no name or time in the header.
      COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/candrv.1
      DEPENDS candrv ${PROJECT_SOURCE_DIR}/tools/candrv.1.in ${PROJECT_SOURCE_DIR}/cmake/candrv_man.cmake
      COMMENT "candrv's manual page")
    add_custom_target(candrv_man ALL DEPENDS ${CMAKE_BINARY_DIR}/candrv.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/candrv.1.gz DESTINATION share/man/man1 COMPONENT tool)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/tools/example.bench
  DESTINATION ${MPX_DOC_DIR} COMPONENT ${MPX_DOC_COMPONENT})
if(NOT MPX_DEV_DOC_DIR STREQUAL MPX_DOC_DIR)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${MPX_DEV_DOC_DIR} COMPONENT development)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${MPX_DEV_DOC_DIR} COMPONENT development)

install(EXPORT mirvak_pellox-targets NAMESPACE mirvak_pellox:: DESTINATION ${MPX_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mirvak_pellox-config.cmake.in
  ${CMAKE_BINARY_DIR}/mirvak_pellox-config.cmake
  INSTALL_DESTINATION ${MPX_PACKAGE_DIR})
# Any pointer size passes the version check, so that the package itself can
# tell a 64-bit project why it does not fit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/mirvak_pellox-config-version.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/mirvak_pellox-config.cmake ${CMAKE_BINARY_DIR}/mirvak_pellox-config-version.cmake
  ${MPX_TOOLCHAIN} DESTINATION ${MPX_PACKAGE_DIR} COMPONENT development)

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mirvak_pellox.pc.in ${CMAKE_BINARY_DIR}/mirvak_pellox.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/mirvak_pellox.pc DESTINATION lib/pkgconfig COMPONENT development)
endif()
