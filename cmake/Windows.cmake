# The Windows x64 build, cross-compiled with MinGW-w64 (cmake/toolchains/x86_64-w64-mingw32.cmake,
# `make windows`). Included by the top-level CMakeLists for Windows targets only, after the
# packages are found and before the plug-in is defined. What differs from the Linux build:
#
#  - formats VST3 and Standalone only: LV2 needs its manifest helper to run on the build machine
#    (cmake/Plugin.cmake leaves it out);
#  - tests, benchmarks and tools are left out (QUORVEX_BUILD_TESTS is off by default here); the
#    Wine checks of Tests/windows are built by `make test-windows`;
#  - everything is linked statically (no MinGW DLLs to ship) and stripped;
#  - -O2 rather than JUCE's -O3 for Release, which keeps the cross build short on a small machine;
#  - JUCE's PNG and JPEG loaders come from the project (cmake/WindowsJuceGraphics.cmake), and the
#    window's decoder inflates with zlib instead of libdeflate (Source/ui/PngCodec.h);
#  - nlohmann_json's headers without its include folder, /usr/include, where the build machine's
#    C library headers would shadow MinGW's.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "The Windows build is made with MinGW-w64 g++: configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake")
endif()

add_link_options(-static -s)

# Win64 keeps its stack 16-byte aligned, and g++ cannot align 32- and 64-byte vector spills there:
# it still spills AVX registers with aligned moves, which fault when the slot is not aligned.
# The assembler turns every aligned vector move into an unaligned one (same speed when aligned).
add_compile_options(-Wa,-muse-unaligned-vector-move)

set(QUORVEX_WINDOWS_OPTIMIZATION -O2 CACHE STRING "Optimisation of the Windows Release build (JUCE's default is -O3)")
set_property(TARGET juce_recommended_config_flags PROPERTY INTERFACE_COMPILE_OPTIONS
  $<$<CONFIG:Debug>:-g -O0> $<$<CONFIG:Release>:${QUORVEX_WINDOWS_OPTIMIZATION}>)
string(REPLACE "-O3" "${QUORVEX_WINDOWS_OPTIMIZATION}" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
string(REPLACE "-O3" "${QUORVEX_WINDOWS_OPTIMIZATION}" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

# nlohmann_json: its headers through a folder that holds nothing else.
get_target_property(json_include_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
list(GET json_include_dirs 0 json_include_dir)
if(NOT EXISTS "${json_include_dir}/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${json_include_dir}")
endif()
set(json_headers ${CMAKE_BINARY_DIR}/nlohmann_json-headers)
if(NOT EXISTS ${json_headers}/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${json_headers})
  file(CREATE_LINK ${json_include_dir}/nlohmann ${json_headers}/nlohmann SYMBOLIC)
endif()
set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${json_headers})

include(${CMAKE_CURRENT_LIST_DIR}/WindowsJuceGraphics.cmake)

# The two forms a Windows user installs, also at the top of the build folder:
# build-windows/Quorvex.vst3 (a bundle: Contents/x86_64-win/Quorvex.vst3) and build-windows/Quorvex.exe.
function(quorvex_finish_windows_build)
  add_custom_command(TARGET Quorvex_VST3 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/Quorvex.vst3
    COMMAND ${CMAKE_COMMAND} -E copy_directory $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvex_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>
            ${CMAKE_BINARY_DIR}/Quorvex.vst3
    VERBATIM)
  add_custom_command(TARGET Quorvex_Standalone POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quorvex_Standalone> ${CMAKE_BINARY_DIR}/Quorvex.exe
    VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorvex_finish_windows_build)
