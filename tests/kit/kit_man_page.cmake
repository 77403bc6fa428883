# candrv's manual page as man shows it: man, with every warning of groff on,
# and lexgrog, which reads its NAME line for whatis and apropos, find nothing
# wrong; and the page holds the commands' own help and the sections a reader
# of a manual page looks for.
#   -DPAGE=<candrv.1.gz>
execute_process(COMMAND man --warnings=w -l ${PAGE} OUTPUT_VARIABLE shown ERROR_VARIABLE warnings RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings on ${PAGE}:\n${warnings}")
endif()
execute_process(COMMAND lexgrog ${PAGE} OUTPUT_VARIABLE whatis ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT whatis MATCHES ": \"candrv - the Mirvak CAN driver library [^\n]*\"\n$")
  message(FATAL_ERROR "lexgrog on ${PAGE}:\n${whatis}${error}")
endif()
foreach(line "candrv +- +the +Mirvak +CAN" "--registry FILE" "\n   dump\n" "usage: candrv dump"
             "busoff,[ \n]+bus\\)"
             "\nENVIRONMENT\n +MIRVAK_PELLOX_BENCH\n" "socketcand://HOST:PORT"
             "\nFILES\n +~/.candrv-registry\n" "\n +share/doc/candrv/example.bench\n"
             "\nEXIT STATUS\n" "\nEXAMPLES\n" "\n +candrv list\n")
  if(NOT shown MATCHES "${line}")
    message(FATAL_ERROR "man -l ${PAGE} does not show: ${line}\n${shown}")
  endif()
endforeach()
