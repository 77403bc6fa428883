# Builds the examples as an outside project against the installed kit, with
# the toolchain of the build's platform, found through find_package.
#   -DSOURCE=<examples> -DBINARY=<build folder> -DGENERATOR=<generator>
#   -DTOOLCHAIN=<toolchain file> -DFIND=<how the package is found: a -D argument>
#   -DLINK_FLAGS=<linker flags>
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release ${FIND}
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the examples against the kit failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the examples against the kit failed")
endif()
