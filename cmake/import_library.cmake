# The import library of mirvak_pellox.dll, made from the export list.
#
# The linker's own import library names each symbol after an export name
# (_ncdOpenDriver, __ncdOpenDriver@0), while a C or C++ host that declares a
# stdcall function refers to it as _ncdOpenDriver@0, and only a linker that
# guesses (stdcall fix-up, with a warning per function) finds it. This one
# has one symbol per function, under the name a compiler gives it, imported
# by the export's name: the plain name, or the decorated one for the two
# functions published under that name only.
#
# Needs MPX_EXPORTS and MPX_CONTROL_NAMES (cmake/exports.cmake) and the target.

set(implib_def "LIBRARY mirvak_pellox.dll\nEXPORTS\n")
foreach(entry IN LISTS MPX_EXPORTS)
  string(REPLACE "/" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 bytes)
  list(GET fields 2 convention)
  if(convention STREQUAL "STDCALL_BOTH")
    string(APPEND implib_def "    ${name}@${bytes}\n")
  elseif(convention STREQUAL "STDCALL_DECORATED")
    string(APPEND implib_def "    ${name}@${bytes} == _${name}@${bytes}\n")
  else()
    string(APPEND implib_def "    ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS MPX_CONTROL_NAMES)
  string(APPEND implib_def "    ${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/mirvak_pellox_implib.def CONTENT "${implib_def}" @ONLY)

# -k: the symbols keep their @n, the names they import do not.
add_custom_command(TARGET mirvak_pellox POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -k -d ${CMAKE_BINARY_DIR}/mirvak_pellox_implib.def -D mirvak_pellox.dll
          -l $<TARGET_LINKER_FILE:mirvak_pellox>
  VERBATIM)
