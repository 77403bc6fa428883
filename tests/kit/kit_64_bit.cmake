# Configures a 64-bit project that asks for the kit: the configuration must
# fail, saying that the library is 32-bit and how to build for it.
#   -DSOURCE=<project> -DBINARY=<build folder> -DGENERATOR=<generator>
#   -DPREFIX=<kit> -DTOOLCHAIN=<the kit's toolchain file>
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a 64-bit project found the 32-bit kit:\n${out}${err}")
endif()
string(REGEX REPLACE "[ \n]+" " " said "${err}")
foreach(words "mirvak_pellox is a 32-bit library \\(i686\\) and this project builds 64-bit code"
              "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-m32")
  if(NOT said MATCHES "${words}")
    message(FATAL_ERROR "the refusal does not say: ${words}\n${err}")
  endif()
endforeach()
