# The Linux i686 build with clang instead of gcc (the fuzz build: libFuzzer
# comes with clang), against the same i386 libstdc++ of g++-multilib. The
# versioned names are the ones Debian's clang-14 package installs.
include(${CMAKE_CURRENT_LIST_DIR}/linux-i686.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
