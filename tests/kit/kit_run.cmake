# Runs a program and checks that it ends with 0 and that its output matches
# every pattern.
#   -DCOMMAND=<program and arguments> -DEXPECT=<patterns>, each list joined by |
string(REPLACE "|" ";" COMMAND "${COMMAND}")
string(REPLACE "|" ";" EXPECT "${EXPECT}")
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} ended with ${rc}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "no line matches: ${pattern}")
  endif()
endforeach()
