# The developer's kit that `cmake --install` puts into a prefix:
#   include/mirvak_pellox/   the public headers (and simdrv.h on the simulated driver)
#   bin/                     mirvak_pellox.dll, candrv
#   lib/                     the import library mirvak_pellox.lib, or libmirvak_pellox.so.N
#   lib/cmake/mirvak_pellox/ the CMake package: find_package(mirvak_pellox CONFIG)
#                            gives the target mirvak_pellox::mirvak_pellox; and
#                            the toolchain file of the kit's platform
#   lib/pkgconfig/           mirvak_pellox.pc (Linux)
#   share/man/man1/          candrv.1 (Linux)
#   the README, example.bench and the examples: in share/doc/mirvak_pellox/ on
#   Linux, at the top on Windows, where a reader of the archive looks first
# Component "runtime" is what a program needs beside it (the library, candrv);
# "development" the rest.
include(CMakePackageConfigHelpers)

set(MPX_PACKAGE_DIR lib/cmake/mirvak_pellox)
set(MPX_INCLUDE_DIR include/mirvak_pellox)
if(WIN32)
  set(MPX_DOC_DIR .)
  set(MPX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake)
else()
  set(MPX_DOC_DIR share/doc/mirvak_pellox)
  set(MPX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/linux-i686.cmake)
endif()
get_filename_component(MPX_TOOLCHAIN_NAME ${MPX_TOOLCHAIN} NAME)

install(TARGETS mirvak_pellox EXPORT mirvak_pellox-targets
  RUNTIME DESTINATION bin COMPONENT runtime
  LIBRARY DESTINATION lib COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION lib COMPONENT development
  INCLUDES DESTINATION ${MPX_INCLUDE_DIR})

file(GLOB MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
if(MPX_BACKEND STREQUAL "sim")
  list(APPEND MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/sim/simdrv.h)
endif()
install(FILES ${MPX_PUBLIC_HEADERS} DESTINATION ${MPX_INCLUDE_DIR} COMPONENT development)

if(TARGET candrv)
  # Beside the DLL on Windows; on Linux it finds the .so in ../lib.
  set_target_properties(candrv PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS candrv RUNTIME DESTINATION bin COMPONENT runtime)
  if(MPX_WITH_MAN_PAGE)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/candrv.1
      COMMAND ${CMAKE_COMMAND} -DCANDRV=$<TARGET_FILE:candrv> -DTEMPLATE=${PROJECT_SOURCE_DIR}/tools/candrv.1.in
              -DOUTPUT=${CMAKE_BINARY_DIR}/candrv.1 -DPROJECT_VERSION=${PROJECT_VERSION}
              -P ${PROJECT_SOURCE_DIR}/cmake/candrv_man.cmake
      DEPENDS candrv ${PROJECT_SOURCE_DIR}/tools/candrv.1.in ${PROJECT_SOURCE_DIR}/cmake/candrv_man.cmake
      COMMENT "candrv's manual page")
    add_custom_target(candrv_man ALL DEPENDS ${CMAKE_BINARY_DIR}/candrv.1)
    install(FILES ${CMAKE_BINARY_DIR}/candrv.1 DESTINATION share/man/man1 COMPONENT development)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/tools/example.bench
  DESTINATION ${MPX_DOC_DIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION ${MPX_DOC_DIR} COMPONENT development)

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
