# candrv's manual page as man shows it: groff finds nothing to warn about,
# and the page holds the commands' own help.
#   -DPAGE=<candrv.1>
execute_process(COMMAND groff -man -Tutf8 -ww -z ${PAGE} RESULT_VARIABLE rc ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}:\n${warnings}")
endif()
execute_process(COMMAND man -l ${PAGE} OUTPUT_VARIABLE shown RESULT_VARIABLE rc)
foreach(line "candrv +- +the +Mirvak +CAN" "--registry FILE" "\n   dump\n"
             "usage: candrv dump" "\nEXIT STATUS\n")
  if(NOT shown MATCHES "${line}")
    message(FATAL_ERROR "man -l ${PAGE} does not show: ${line}\n${shown}")
  endif()
endforeach()
