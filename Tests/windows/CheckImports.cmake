# The Windows bundle and app need no DLL beyond what Windows itself has: none of MinGW's runtime
# (libstdc++, libgcc, winpthread) or zlib, which are linked statically. Lists what each imports.
#
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DFILES="<a;b>" -P CheckImports.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(TRANSFORM imports REPLACE "DLL Name: " "")
  list(JOIN imports " " listed)
  message(STATUS "${file} imports: ${listed}")
  if(NOT imports)
    message(FATAL_ERROR "no imports found in ${file}: not a Windows executable?")
  endif()
  foreach(dll IN LISTS imports)
    if(dll MATCHES "^(libstdc\\+\\+|libgcc|libwinpthread|zlib|libz)")
      message(FATAL_ERROR "${file} needs ${dll}: it must be linked statically")
    endif()
  endforeach()
endforeach()
