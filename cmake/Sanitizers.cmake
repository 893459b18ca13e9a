# Sanitizer builds, chosen when the build folder is configured:
#
#   -DQUORVEX_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer (clang++), and the
#                                libFuzzer targets of Tests/fuzz beside the tests: one build of the
#                                shared code serves both (it carries libFuzzer's coverage counters,
#                                which cost the tests little and spare the gate a third build)
#   -DQUORVEX_SANITIZE=thread    ThreadSanitizer (g++: clang 14's TSan cannot link JUCE's plug-in
#                                modules, they are linked with --no-undefined)
#
# The flags are set here, once, for every target of the build folder. Use CMAKE_BUILD_TYPE
# RelWithDebInfo: the code then runs as it ships (no JUCE_DEBUG), at -O1 with line tables, which
# is all the sanitizers' stack traces need (full debug information doubles the time to compile
# JUCE's larger modules and shows nothing more in a report).
#
# What these builds leave out (see the Makefile's test-asan/test-tsan): the plug-in formats and the
# host tests that load them (an instrumented bundle needs the sanitizer's runtime preloaded into
# every uninstrumented program that opens it: Debian's prebuilt LV2 manifest helper at build time,
# jalv; and they would add two more format builds to each stage's time), and the benchmarks
# (timings mean nothing here). The tests of every unit run, the editor's under Xvfb as usual.
# Tests/sanitizers holds the default options and the suppression files of every sanitized program.

set(QUORVEX_SANITIZE "" CACHE STRING "Build with a sanitizer: empty, address (with undefined, and the fuzz targets) or thread")
set_property(CACHE QUORVEX_SANITIZE PROPERTY STRINGS "" address thread)

set(QUORVEX_SANITIZED OFF)
set(QUORVEX_FUZZ_TARGETS OFF)
set(sanitizer_flags)
# How many times longer than in a plain build the tests may take: Tests/TestSupport.h scales the
# deadline that ends a hung wait by it. The sanitizers slow the tests several times (TSan the
# most), and a loaded machine adds to that; the factors are generous, they only have to tell a
# hang from a slow run. ctest's own limit per test (1500 s) stays above the largest.
set(QUORVEX_TEST_SLOWDOWN 1)

if(QUORVEX_SANITIZE STREQUAL "address")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEX_SANITIZE=address needs clang++ (the fuzz targets link libFuzzer): "
                        "configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # clang's "undefined" includes float-cast-overflow: a NaN or huge float turned into an int is
  # exactly what bad input could cause. Everything gets the fuzzers' coverage counters; only the
  # fuzz executables link libFuzzer's main.
  set(sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  set(QUORVEX_FUZZ_TARGETS ON)
  set(QUORVEX_TEST_SLOWDOWN 5)
elseif(QUORVEX_SANITIZE STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread)
  set(QUORVEX_TEST_SLOWDOWN 20)
elseif(QUORVEX_SANITIZE)
  message(FATAL_ERROR "QUORVEX_SANITIZE must be empty, address or thread, not '${QUORVEX_SANITIZE}'")
endif()

if(sanitizer_flags)
  set(QUORVEX_SANITIZED ON)
  list(APPEND sanitizer_flags -fno-omit-frame-pointer)
  add_compile_options(${sanitizer_flags})
  add_link_options(${sanitizer_flags})
  set(QUORVEX_SANITIZER_OPTIMIZATION "-O1" CACHE STRING "Optimisation level of sanitizer builds")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "${QUORVEX_SANITIZER_OPTIMIZATION} -g1 -DNDEBUG" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${QUORVEX_SANITIZER_OPTIMIZATION} -g1 -DNDEBUG" CACHE STRING "" FORCE)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    message(WARNING "Sanitizer builds are meant for CMAKE_BUILD_TYPE RelWithDebInfo (is '${CMAKE_BUILD_TYPE}')")
  endif()
  message(STATUS "Quorvex: sanitizer build (${sanitizer_flags})")
endif()

# Runs at the end of the top-level CMakeLists, when every target exists.
function(quorvex_finish_sanitized_build)
  # Every program that links the shared code gets the sanitizers' default options (suppression
  # files included), also when it is started by hand rather than by ctest.
  target_sources(quorvex_shared INTERFACE ${PROJECT_SOURCE_DIR}/Tests/sanitizers/SanitizerOptions.cpp)
  target_compile_definitions(quorvex_shared INTERFACE QUORVEX_SANITIZER_DIR="${PROJECT_SOURCE_DIR}/Tests/sanitizers")

  # The network's kernels (Source/lstm/Kernels_*.cpp) are where the engine's tests spend their
  # time. At -O1 Eigen's exp and tanh are not inlined: they are built at -O2 here, still with the
  # sanitizers. ThreadSanitizer, in addition, checks every vector load of their inner loop through
  # its slow range path (over 80 % of a TSan run of the engine's tests, which then take twenty
  # minutes); the kernels are arithmetic over one RT_LSTM's weights and state, touched only by the
  # audio thread after construction, so they are left out of TSan's instrumentation. RT_LSTM itself
  # (RTNeuralLSTM.cpp), the dispatch and the processor stay instrumented: every other access to a
  # model is still checked.
  file(GLOB lstm_kernel_files ${PROJECT_SOURCE_DIR}/Source/lstm/Kernels_*.cpp)
  set_property(SOURCE ${lstm_kernel_files} APPEND PROPERTY COMPILE_OPTIONS -O2)
  # libFuzzer's coverage counters in the kernels' inner loops made the engine's tests two to three times
  # slower, and tell a fuzzer nothing: the kernels' control flow is the same for every input.
  # AddressSanitizer and UndefinedBehaviorSanitizer still check them.
  if(QUORVEX_FUZZ_TARGETS)
    set_property(SOURCE ${lstm_kernel_files} APPEND PROPERTY COMPILE_OPTIONS
      -fno-sanitize-coverage=trace-pc-guard,trace-cmp,inline-8bit-counters,pc-table)
  endif()
  if(QUORVEX_SANITIZE STREQUAL "thread")
    set_property(SOURCE ${lstm_kernel_files} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=thread)
  endif()

  # JUCE's window, event, plug-in, device and file-format modules are the longest to compile and
  # among the least run by the tests: they are built without optimisation, which halves their build
  # time under clang (juce_gui_basics with ASan and UBSan: 131 s at -O1, 58 s at -O0, on one quiet
  # core). The sanitizers check unoptimised code as fully. The modules the audio path, the state and
  # the window's drawing run through (core, data structures, audio basics, dsp, graphics) stay at -O1.
  foreach(module juce_gui_basics juce_gui_extra juce_events juce_audio_processors juce_audio_utils
                 juce_audio_devices juce_audio_formats)
    set_property(SOURCE ${JUCE_MODULES_DIR}/${module}/${module}.cpp APPEND PROPERTY COMPILE_OPTIONS -O0)
  endforeach()

  # The plug-in formats are not built by default here (see above); their targets stay available.
  foreach(format_target Quorvex_VST3 Quorvex_LV2 Quorvex_Standalone Quorvex_AU Quorvex_All)
    if(TARGET ${format_target})
      set_target_properties(${format_target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()

if(QUORVEX_SANITIZED)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvex_finish_sanitized_build)
endif()
