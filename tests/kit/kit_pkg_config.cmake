# Builds ncd_monitor the way a Makefile does: the plain host compiler with the
# flags that pkg-config reads from the kit (-m32 among them) and a run path to
# the kit's library, which the program must name by its versioned soname.
#   -DSOURCE=<examples> -DPCDIR=<folder of mirvak_pellox.pc> -DOUTPUT=<program>
#   -DSONAME=<the library's soname>
set(ENV{PKG_CONFIG_PATH} ${PCDIR})
execute_process(COMMAND pkg-config --cflags --libs mirvak_pellox OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND pkg-config --variable=libdir mirvak_pellox OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find mirvak_pellox in ${PCDIR}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND gcc -std=c99 -Wall -Wextra -Werror -o ${OUTPUT} ${SOURCE}/ncd_monitor.c ${flags}
                        -Wl,-rpath,${libdir}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gcc with the flags of pkg-config failed: ${flags}")
endif()
execute_process(COMMAND readelf -d ${OUTPUT} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "NEEDED\\)[^\n]*\\[${SONAME}\\]")
  message(FATAL_ERROR "the program does not need ${SONAME}:\n${dynamic}")
endif()
