# The kind of build, one per preset: linux (the default), asan, tsan, fuzz,
# win32 and win-sim. What each contains is decided here and nowhere else:
# the other CMake files ask for a feature, never for a build's name.
#
#   MPX_BACKEND                 win32: the real Win32 platform; sim: the
#                               simulated kernel driver
#   MPX_SANITIZERS              the sanitizers compiled into everything
#                               (-fsanitize=), empty for none
#   MPX_64_BIT                  64-bit code (the thread sanitizer has no
#                               32-bit form)
#   MPX_WITH_LIBRARY            the shared library or DLL among what the build
#                               makes by default
#   MPX_WITH_TOOL               candrv
#   MPX_WITH_TESTS              the tests (each of the features below adds its own)
#   MPX_WITH_SUITES             the GoogleTest suites by layer, over the
#                               simulated driver
#   MPX_WITH_SOAK               the soak
#   MPX_WITH_KIT                the kit installed and the examples built
#                               against it, as a host's developer meets them
#   MPX_WITH_PACKAGES           the release packages (make dist)
#   MPX_WITH_MAN_PAGE           candrv's manual page, which candrv itself writes
#   MPX_WITH_REPOSITORY_CHECKS  the checks of the repository's own files, run
#                               by one build for all: their formatting, and
#                               what make demo installs
#   MPX_WITH_BENCHMARKS         the benchmarks
#   MPX_WITH_FUZZ               the fuzz targets
set(MPX_BUILD "linux" CACHE STRING "The kind of build: linux, asan, tsan, fuzz, win32 or win-sim")
set(MPX_BUILDS linux asan tsan fuzz win32 win-sim)
set_property(CACHE MPX_BUILD PROPERTY STRINGS ${MPX_BUILDS})

set(MPX_BACKEND sim)
set(MPX_SANITIZERS "")
set(MPX_64_BIT OFF)
set(MPX_FEATURES LIBRARY TOOL TESTS SUITES SOAK KIT PACKAGES MAN_PAGE REPOSITORY_CHECKS BENCHMARKS FUZZ)
foreach(feature ${MPX_FEATURES})
  set(MPX_WITH_${feature} OFF)
endforeach()
macro(mpx_with)
  foreach(feature ${ARGN})
    set(MPX_WITH_${feature} ON)
  endforeach()
endmacro()

if(MPX_BUILD STREQUAL "linux")
  mpx_with(LIBRARY TOOL TESTS SUITES SOAK KIT PACKAGES MAN_PAGE REPOSITORY_CHECKS BENCHMARKS)
elseif(MPX_BUILD STREQUAL "asan")
  # The sanitizer build ships nothing.
  set(MPX_SANITIZERS address,undefined)
  mpx_with(LIBRARY TOOL TESTS SUITES SOAK MAN_PAGE)
elseif(MPX_BUILD STREQUAL "tsan")
  # The soak alone, under the thread sanitizer.
  set(MPX_SANITIZERS thread)
  set(MPX_64_BIT ON)
  mpx_with(TESTS SOAK)
elseif(MPX_BUILD STREQUAL "fuzz")
  # The fuzz targets link the library's code themselves (fuzz/CMakeLists.txt).
  mpx_with(TOOL FUZZ)
elseif(MPX_BUILD STREQUAL "win32")
  # The one build on the real Win32 platform.
  set(MPX_BACKEND win32)
  mpx_with(LIBRARY TESTS KIT PACKAGES)
elseif(MPX_BUILD STREQUAL "win-sim")
  mpx_with(LIBRARY TOOL TESTS SUITES KIT)
else()
  message(FATAL_ERROR "MPX_BUILD is ${MPX_BUILD}; it is one of: ${MPX_BUILDS}")
endif()
