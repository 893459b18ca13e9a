# JUCE's image formats for the Windows build.
#
# Debian's JUCE package has the libpng and libjpeg sources that JUCE bundles removed (on Linux it
# links the system's libraries), and Debian ships no MinGW build of either. The project may not
# fetch or copy them, so the Windows build decodes images with its own code:
#
#   juce_graphics is copied, at configure time, into <build>/juce-modules/juce_graphics, and in the
#   copy the two loader units that juce_graphics.cpp includes are replaced:
#     image_formats/juce_PNGLoader.cpp   -> Source/platform/windows/PNGImageFormat.cpp (every kind of PNG,
#                                           decoded and written with zlib, linked statically)
#     image_formats/juce_JPEGLoader.cpp  -> Source/platform/windows/JPEGImageFormat.cpp (recognised, not
#                                           decoded: the plug-in ships no JPEG)
#   Each replaced unit is a one-line file including the project's source, so editing that source
#   needs no new configure run. Then the module target compiles the copy's juce_graphics.cpp.
#
# Nothing else of the module changes; headers are still read from Debian's module folder (the
# copy's are the same files).

set(juce_graphics_original ${JUCE_MODULES_DIR}/juce_graphics)
set(juce_graphics_copy ${CMAKE_BINARY_DIR}/juce-modules/juce_graphics)

file(COPY ${juce_graphics_original} DESTINATION ${CMAKE_BINARY_DIR}/juce-modules
     PATTERN juce_PNGLoader.cpp EXCLUDE
     PATTERN juce_JPEGLoader.cpp EXCLUDE)

foreach(replaced IN ITEMS "juce_PNGLoader.cpp|PNGImageFormat.cpp" "juce_JPEGLoader.cpp|JPEGImageFormat.cpp")
  string(REPLACE "|" ";" replaced "${replaced}")
  list(GET replaced 0 loader_unit)
  list(GET replaced 1 project_unit)
  # file(CONFIGURE) writes only when the text changes, so a new configure run rebuilds nothing.
  file(CONFIGURE OUTPUT ${juce_graphics_copy}/image_formats/${loader_unit} CONTENT
       "// Written by cmake/WindowsJuceGraphics.cmake: the project's own unit replaces JUCE's ${loader_unit}.\n#include \"${PROJECT_SOURCE_DIR}/Source/platform/windows/${project_unit}\"\n")
endforeach()

get_target_property(juce_graphics_sources juce_graphics INTERFACE_SOURCES)
string(REPLACE "${juce_graphics_original}/" "${juce_graphics_copy}/" patched_sources "${juce_graphics_sources}")
if(patched_sources STREQUAL juce_graphics_sources)
  message(FATAL_ERROR "juce_graphics compiles none of ${juce_graphics_original}: cannot swap in the copy")
endif()
set_property(TARGET juce_graphics PROPERTY INTERFACE_SOURCES "${patched_sources}")
