# The import library of mirvak_pellox.dll, made from the export table.
#
# The linker's own import library names each symbol after an export name
# (_ncdOpenDriver, __ncdOpenDriver@0), while a C or C++ host that declares a
# stdcall function refers to it as _ncdOpenDriver@0, and only a linker that
# guesses (stdcall fix-up, with a warning per function) finds it. This one
# has one symbol per function, under the name a compiler gives it, imported
# by the export's name: the plain name, or the decorated one for the two
# functions published under that name only.
#
# Needs MPX_DEF (the module-definition file of the DLL) and the target.

file(STRINGS ${MPX_DEF} def_lines)
set(plain "")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^[ \t]+([A-Za-z][A-Za-z0-9_]*)")
    list(APPEND plain ${CMAKE_MATCH_1})
  endif()
endforeach()

set(implib_def "LIBRARY mirvak_pellox.dll\nEXPORTS\n")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^[ \t]+([A-Za-z][A-Za-z0-9_]*) = ([A-Za-z0-9_]+@[0-9]+)$")
    # a stdcall function under its plain name
    string(APPEND implib_def "    ${CMAKE_MATCH_2}\n")
  elseif(line MATCHES "^[ \t]+_([A-Za-z0-9_]+)(@[0-9]+) = ")
    # the decorated name: imported by it only where there is no plain one
    list(FIND plain ${CMAKE_MATCH_1} found)
    if(found EQUAL -1)
      string(APPEND implib_def "    ${CMAKE_MATCH_1}${CMAKE_MATCH_2} == _${CMAKE_MATCH_1}${CMAKE_MATCH_2}\n")
    endif()
  elseif(line MATCHES "^[ \t]+([A-Za-z][A-Za-z0-9_]*)$")
    # a cdecl function
    string(APPEND implib_def "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/mirvak_pellox_implib.def CONTENT "${implib_def}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MPX_DEF})

# -k: the symbols keep their @n, the names they import do not.
add_custom_command(TARGET mirvak_pellox POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -k -d ${CMAKE_BINARY_DIR}/mirvak_pellox_implib.def -D mirvak_pellox.dll
          -l $<TARGET_LINKER_FILE:mirvak_pellox>
  VERBATIM)
