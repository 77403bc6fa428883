# Compiles the public headers the way hosts meet them: each header alone and
# all of them in a host's translation unit, as C99 and C++17, with GCC and
# clang, with clang for 32-bit Windows and MSVC (syntax only, its compiler's
# own headers only), and with the mingw compiler after <windows.h>.
#   -DINCLUDE=<dir|dir> -DHEADERS=<a.h|b.h> -DHOST=<host_names.c> -DWORK=<dir>
#   -DGCC=<gcc> -DCLANG=<clang> -DMINGW=<i686-w64-mingw32-gcc>
string(REPLACE "|" ";" headers "${HEADERS}")
string(REPLACE "|" ";" include_dirs "${INCLUDE}")
set(includes "")
foreach(dir IN LISTS include_dirs)
  list(APPEND includes -I${dir})
endforeach()
set(warnings -Wall -Wextra -Werror -pedantic)
file(MAKE_DIRECTORY ${WORK})

set(failures 0)
function(compile what)
  execute_process(COMMAND ${ARGN} ${warnings} ${includes} -fsyntax-only
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message("FAIL ${what}\n${output}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(units "")
foreach(header IN LISTS headers)
  get_filename_component(name ${header} NAME_WE)
  file(WRITE ${WORK}/${name}.c "#include \"${header}\"\nint ${name}_alone;\n")
  list(APPEND units ${WORK}/${name}.c)
endforeach()
configure_file(${HOST} ${WORK}/host_names.c COPYONLY)
list(APPEND units ${WORK}/host_names.c)
foreach(unit IN LISTS units)
  file(WRITE ${unit}pp "#include \"${unit}\"\n")
endforeach()

set(gcc ${GCC} -m32)
set(clang ${CLANG} -m32)
set(msvc ${CLANG} --target=i686-pc-windows-msvc -ffreestanding)
foreach(unit IN LISTS units)
  get_filename_component(name ${unit} NAME)
  foreach(compiler gcc clang msvc)
    compile("${name} ${compiler} C99" ${${compiler}} -std=c99 ${unit})
    compile("${name} ${compiler} C11" ${${compiler}} -std=c11 ${unit})
    compile("${name} ${compiler} C++17" ${${compiler}} -std=c++17 ${unit}pp)
  endforeach()
endforeach()
compile("host_names.c mingw C99 after windows.h" ${MINGW} -std=c99 -DWINDOWS_H ${WORK}/host_names.c)
compile("host_names.c mingw C++17 after windows.h" ${MINGW} -std=c++17 -DWINDOWS_H ${WORK}/host_names.cpp)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} compilation(s) of the public headers failed")
endif()
