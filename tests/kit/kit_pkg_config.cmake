# Builds ncd_monitor the way a Makefile does, with the flags that pkg-config
# reads from the installed kit, and a run path to the kit's lib/.
#   -DSOURCE=<examples> -DPREFIX=<prefix> -DOUTPUT=<program>
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs mirvak_pellox OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND pkg-config --variable=libdir mirvak_pellox OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find mirvak_pellox in ${PREFIX}/lib/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND gcc -m32 -std=c99 -Wall -Wextra -Werror -o ${OUTPUT} ${SOURCE}/ncd_monitor.c ${flags}
                        -Wl,-rpath,${libdir}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gcc with the flags of pkg-config failed: ${flags}")
endif()
