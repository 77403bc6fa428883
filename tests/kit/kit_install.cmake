# Installs the build's kit into a fresh prefix and checks that every file a
# host needs is there.
#   -DBUILD=<build folder> -DPREFIX=<prefix> -DEXPECT=<files below the prefix, joined by |>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
string(REPLACE "|" ";" EXPECT "${EXPECT}")
foreach(f IN LISTS EXPECT)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "the kit lacks ${f}")
  endif()
endforeach()
