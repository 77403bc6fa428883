# Writes candrv's manual page from its template and the tool's own help: the
# global options of `candrv help`, and `candrv help COMMAND` for every command
# it lists, so the page cannot fall behind the tool.
#   -DCANDRV=<candrv> -DTEMPLATE=<candrv.1.in> -DOUTPUT=<candrv.1> -DPROJECT_VERSION=<version>
#   -DMPX_DOC_DIR=<the folder of example.bench below the prefix>

function(help out)
  execute_process(COMMAND ${CANDRV} help ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "candrv help ${ARGN} ended with ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as it stands, in a no-fill block: no roff escape, request or hyphen
# from the help's own characters.
function(verbatim out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} ".nf\n${text}\n.fi" PARENT_SCOPE)
endfunction()

help(usage)
string(REGEX MATCH "\ncommands:\n(.*)\n\noptions:\n(.*)\n\nExit status" sections "${usage}")
if(NOT sections)
  message(FATAL_ERROR "candrv help lists no commands and options:\n${usage}")
endif()
set(command_lines "${CMAKE_MATCH_1}")
verbatim(GLOBAL_OPTIONS "${CMAKE_MATCH_2}")

string(REGEX MATCHALL "(^|\n)  [a-z][a-z-]*" names "${command_lines}")
set(COMMANDS "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  if(name STREQUAL "help")
    continue()
  endif()
  help(text ${name})
  verbatim(text "${text}")
  string(APPEND COMMANDS ".SS ${name}\n${text}\n")
endforeach()
string(REGEX REPLACE "\n$" "" COMMANDS "${COMMANDS}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
