# The developer's kit that `cmake --install` puts into a prefix:
#   include/                 the public headers (and simdrv.h on the simulated driver)
#   bin/                     mirvak_pellox.dll, candrv
#   lib/                     the import library mirvak_pellox.lib, or libmirvak_pellox.so
#   lib/cmake/mirvak_pellox/ the CMake package: find_package(mirvak_pellox CONFIG)
#                            gives the target mirvak_pellox::mirvak_pellox
#   lib/pkgconfig/           mirvak_pellox.pc (Linux)
include(CMakePackageConfigHelpers)

set(MPX_PACKAGE_DIR lib/cmake/mirvak_pellox)

install(TARGETS mirvak_pellox EXPORT mirvak_pellox-targets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)

file(GLOB MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
if(MPX_BACKEND STREQUAL "sim")
  list(APPEND MPX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/sim/simdrv.h)
endif()
install(FILES ${MPX_PUBLIC_HEADERS} DESTINATION include)

if(TARGET candrv)
  # Beside the DLL on Windows; on Linux it finds the .so in ../lib.
  set_target_properties(candrv PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS candrv RUNTIME DESTINATION bin)
endif()

install(EXPORT mirvak_pellox-targets NAMESPACE mirvak_pellox:: DESTINATION ${MPX_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mirvak_pellox-config.cmake.in
  ${CMAKE_BINARY_DIR}/mirvak_pellox-config.cmake
  INSTALL_DESTINATION ${MPX_PACKAGE_DIR})
# The version check also turns down a 64-bit project: the library is 32-bit.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/mirvak_pellox-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/mirvak_pellox-config.cmake ${CMAKE_BINARY_DIR}/mirvak_pellox-config-version.cmake
  DESTINATION ${MPX_PACKAGE_DIR})

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/mirvak_pellox.pc.in ${CMAKE_BINARY_DIR}/mirvak_pellox.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/mirvak_pellox.pc DESTINATION lib/pkgconfig)
endif()
