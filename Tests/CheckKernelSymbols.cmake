# The network kernels are compiled once per instruction set. If one of those object files defined
# a weak (mergeable) function, the linker could keep its AVX-512 copy for every caller, and the
# plug-in would crash on processors without AVX-512. Each kernel file must define nothing the
# linker may merge with another file's code: weak symbols are allowed only when their names carry
# the file's own namespaces (Eigen renamed per instruction set, quorvex::lstm::<isa>), plus the
# C++ runtime's personality pointer and type information objects (data, the same everywhere;
# clang's UndefinedBehaviorSanitizer emits those of the types it checks) and clang's
# __clang_call_terminate (two calls, the same code in every file).
#
# cmake -DNM=<nm> "-DOBJECTS=<the network core's object files, $<TARGET_OBJECTS:quorvex_lstm>>" -P CheckKernelSymbols.cmake

set(objects ${OBJECTS})
list(FILTER objects INCLUDE REGEX "/Kernels_[^/]*\\.o$")
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "no kernel object files (Kernels_*.o) among: ${OBJECTS}")
endif()

foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} -C ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES " [WVu] "
       AND NOT line MATCHES "DW\\.ref\\.__gxx_personality_v0"
       AND NOT line MATCHES " V typeinfo (name )?for "
       AND NOT line MATCHES " W __clang_call_terminate$"
       AND NOT line MATCHES "Eigen_(baseline|sse42|avx2|avx512)::|quorvex::lstm::(baseline|sse42|avx2|avx512)::")
      message(SEND_ERROR "${object}: mergeable symbol: ${line}")
    endif()
  endforeach()
  message(STATUS "checked ${object}")
endforeach()
