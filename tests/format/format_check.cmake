# Every C and C++ file of the repository is formatted as .clang-format says:
# clang-format-14 would change none of them. The build folders and the
# hidden ones (git's, clangd's cache) are not the repository's.
#   -DSOURCE=<the repository's root>
cmake_minimum_required(VERSION 3.21) # a recursive glob follows no link
find_program(clang_format clang-format-14)
if(NOT clang_format)
  message(FATAL_ERROR "clang-format-14 is not installed (scripts/install-deps.sh tests)")
endif()
file(GLOB files RELATIVE ${SOURCE} ${SOURCE}/*.c ${SOURCE}/*.cpp ${SOURCE}/*.h)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
list(FILTER folders EXCLUDE REGEX "^(build|\\..*)$")
foreach(folder ${folders})
  if(IS_DIRECTORY ${SOURCE}/${folder})
    set(in ${SOURCE}/${folder})
    file(GLOB_RECURSE found RELATIVE ${SOURCE} ${in}/*.c ${in}/*.cpp ${in}/*.h)
    list(APPEND files ${found})
  endif()
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C or C++ file below ${SOURCE}")
endif()
execute_process(COMMAND ${clang_format} --dry-run -Werror ${files} WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${output}not formatted as .clang-format says; clang-format -i FILE formats one")
endif()
message("${count} files formatted as .clang-format says")
