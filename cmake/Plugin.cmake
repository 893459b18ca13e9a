# The plug-in and its shared code.
#
# Traps of Debian's JUCE 7.0.5 package, each measured on this platform:
#  1. It ignores LV2URI when writing the LV2 manifest: define JucePlugin_LV2URI ourselves with the
#     same https URI, or LV2 hosts fail to instantiate the plug-in.
#  2. Its bundled FLAC/Vorbis sources are stripped and the system copies are not linked:
#     JUCE_USE_FLAC=0 and JUCE_USE_OGGVORBIS=0 (WAV is all we read and write).
#  3. juce_add_binary_data targets are not built position-independent: set it, or the plug-in
#     shared objects fail to link.
#  4. No web browser and no curl (JUCE_WEB_BROWSER=0, JUCE_USE_CURL=0); note also that
#     juce::FontOptions does not exist in 7.0.5.

set(QUORVEX_LV2_URI "https://kestrovane.audio/plugins/quorvex")

# The factory bank's table (Resources/presets/README.md), read by Source/presets/FactoryBank.cpp
# and by cmake/FinishLV2Bundle.py for the LV2 presets' port values.
set(QUORVEX_FACTORY_BANK ${PROJECT_SOURCE_DIR}/Resources/presets/factory.json)

set(QUORVEX_FORMATS VST3 LV2 Standalone)
if(APPLE)
  list(APPEND QUORVEX_FORMATS AU)
endif()
if(WIN32)
  # Windows (cross-built): JUCE writes the LV2 manifest by running a helper built for the target.
  list(REMOVE_ITEM QUORVEX_FORMATS LV2)
endif()

juce_add_plugin(Quorvex
  COMPANY_NAME "Kestrovane"
  COMPANY_WEBSITE "https://kestrovane.audio"
  PRODUCT_NAME "Quorvex"
  BUNDLE_ID "audio.kestrovane.quorvex"
  PLUGIN_MANUFACTURER_CODE Kstv
  PLUGIN_CODE Qrvx
  FORMATS ${QUORVEX_FORMATS}
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  VST3_CATEGORIES Fx Distortion
  AU_MAIN_TYPE kAudioUnitType_Effect
  AU_EXPORT_PREFIX QuorvexAU            # factory entry point QuorvexAUFactory
  LV2URI "${QUORVEX_LV2_URI}")

# LV2: every parameter as an input control port, which is what LV2 hosts show, set by name and
# automate (Source/platform/lv2/LV2ControlPorts.cpp says why). JUCE's client is compiled with its two entry
# points renamed so that ours wrap it; after JUCE's helper has written the bundle's description,
# cmake/FinishLV2Bundle.py adds the ports and mends what JUCE 7.0.5 writes wrongly there. The two
# port numbers are JUCE's layout for one stereo bus; the script checks them against the description.
if(TARGET Quorvex_LV2)
  set(QUORVEX_LV2_MESSAGE_INPUT_PORT 4)
  set(QUORVEX_LV2_FIRST_PARAMETER_PORT 9)
  target_sources(Quorvex_LV2 PRIVATE ${PROJECT_SOURCE_DIR}/Source/platform/lv2/LV2ControlPorts.cpp)
  target_include_directories(Quorvex_LV2 PRIVATE ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK/lv2)
  target_compile_definitions(Quorvex_LV2 PRIVATE
    QUORVEX_LV2_MESSAGE_INPUT_PORT=${QUORVEX_LV2_MESSAGE_INPUT_PORT}
    QUORVEX_LV2_FIRST_PARAMETER_PORT=${QUORVEX_LV2_FIRST_PARAMETER_PORT})
  set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
    PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=quorvex_juce_lv2_descriptor;lv2ui_descriptor=quorvex_juce_lv2ui_descriptor")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(TARGET Quorvex_LV2 POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/FinishLV2Bundle.py $<TARGET_FILE_DIR:Quorvex_LV2>
            ${QUORVEX_LV2_MESSAGE_INPUT_PORT} ${QUORVEX_LV2_FIRST_PARAMETER_PORT} ${QUORVEX_FACTORY_BANK}
    VERBATIM)
endif()

# The plug-in's own code: the units at the top of Source/ and the parts beside them (engine,
# presets, ui). The network core (Source/lstm) is a library of its own, and the per-format glue
# (Source/platform) is added to the format that needs it.
file(GLOB QUORVEX_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/Source/*.cpp ${PROJECT_SOURCE_DIR}/Source/*.h
  ${PROJECT_SOURCE_DIR}/Source/engine/*.cpp ${PROJECT_SOURCE_DIR}/Source/engine/*.h
  ${PROJECT_SOURCE_DIR}/Source/presets/*.cpp ${PROJECT_SOURCE_DIR}/Source/presets/*.h
  ${PROJECT_SOURCE_DIR}/Source/ui/*.cpp ${PROJECT_SOURCE_DIR}/Source/ui/*.h)
target_sources(Quorvex PRIVATE ${QUORVEX_SOURCES})

# The network kernels (Source/lstm) are compiled once per x86 instruction set and chosen at run
# time, so what ships runs on any x86-64 processor and never depends on the build machine's.
set(QUORVEX_LSTM_DIR ${PROJECT_SOURCE_DIR}/Source/lstm)
# No implicit contraction into FMA: the kernels ask for their multiply-adds explicitly, and the
# scalar arithmetic (the conditioning ramp) then rounds the same on every build. GCC's scheduling
# before register allocation interleaves the activations' long dependency chains better (a few
# percent per sample, most on the baseline).
set(QUORVEX_LSTM_KERNEL_OPTIONS -ffp-contract=off
  $<$<CXX_COMPILER_ID:GNU>:-fschedule-insns> $<$<CXX_COMPILER_ID:GNU>:-fsched-pressure>)
# The network core: plain C++ on Eigen, no JUCE inside, a library that its tests and benchmarks
# can link alone.
add_library(quorvex_lstm STATIC
  ${QUORVEX_LSTM_DIR}/KernelDispatch.cpp
  ${QUORVEX_LSTM_DIR}/Kernels_baseline.cpp)
target_include_directories(quorvex_lstm PUBLIC ${PROJECT_SOURCE_DIR}/Source)
target_link_libraries(quorvex_lstm PUBLIC Eigen3::Eigen
  PRIVATE juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)   # flags only, as the plug-in's code
set_target_properties(quorvex_lstm PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
set_source_files_properties(${QUORVEX_LSTM_DIR}/Kernels_baseline.cpp PROPERTIES
  COMPILE_OPTIONS "${QUORVEX_LSTM_KERNEL_OPTIONS}")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(quorvex_lstm PRIVATE
    ${QUORVEX_LSTM_DIR}/Kernels_sse42.cpp
    ${QUORVEX_LSTM_DIR}/Kernels_avx2.cpp
    ${QUORVEX_LSTM_DIR}/Kernels_avx512.cpp)
  # x86-64-v2 (-msse4.2 implies SSE4.1, SSSE3 and SSE3).
  set_source_files_properties(${QUORVEX_LSTM_DIR}/Kernels_sse42.cpp PROPERTIES
    COMPILE_OPTIONS "-msse4.2;-mssse3;-mpopcnt;${QUORVEX_LSTM_KERNEL_OPTIONS}")
  set_source_files_properties(${QUORVEX_LSTM_DIR}/Kernels_avx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mfma;${QUORVEX_LSTM_KERNEL_OPTIONS}")
  set_source_files_properties(${QUORVEX_LSTM_DIR}/Kernels_avx512.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx512f;-mavx512vl;-mavx512dq;-mavx2;-mfma;${QUORVEX_LSTM_KERNEL_OPTIONS}")
  set_source_files_properties(${QUORVEX_LSTM_DIR}/KernelDispatch.cpp PROPERTIES
    COMPILE_DEFINITIONS QUORVEX_LSTM_HAS_X86_KERNELS=1)
endif()
target_include_directories(Quorvex PUBLIC ${PROJECT_SOURCE_DIR}/Source)

# Compiled-in data: the four model texts and the window's images. Other files (the preset box's
# font, taken from an installed Debian package) are appended to QUORVEX_EXTRA_RESOURCES.
file(GLOB QUORVEX_MODEL_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Resources/models/*.json)
file(GLOB QUORVEX_IMAGE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Resources/images/*.png)

# The preset box's face: Manrope SemiBold (a semi-bold, wide sans-serif) from Debian's fonts-manrope,
# compiled in from the installed package (BinaryData::ManropeSemiBold_ttf).
set(QUORVEX_PRESET_FONT /usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf CACHE FILEPATH
    "TrueType face of the preset box (Debian package fonts-manrope)")
if(NOT EXISTS "${QUORVEX_PRESET_FONT}")
  message(FATAL_ERROR "Preset box font not found at ${QUORVEX_PRESET_FONT}: "
                      "install the Debian package fonts-manrope (scripts/install-deps.sh does).")
endif()
list(APPEND QUORVEX_EXTRA_RESOURCES ${QUORVEX_PRESET_FONT})

juce_add_binary_data(QuorvexData
  HEADER_NAME BinaryData.h
  NAMESPACE BinaryData
  SOURCES ${QUORVEX_MODEL_FILES} ${QUORVEX_IMAGE_FILES} ${QUORVEX_FACTORY_BANK} ${QUORVEX_EXTRA_RESOURCES})
set_target_properties(QuorvexData PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE regenerates the data only when the list of files changes; reconfiguring whenever a file's
# content changes makes a retrained model or a redrawn image reach the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUORVEX_MODEL_FILES} ${QUORVEX_IMAGE_FILES} ${QUORVEX_FACTORY_BANK} ${QUORVEX_EXTRA_RESOURCES})

target_compile_definitions(Quorvex
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_JACK=1   # the Standalone plays through JACK as well as ALSA (the library is loaded at run time)
    JucePlugin_LV2URI="${QUORVEX_LV2_URI}")

# The window's large PNG strips are decoded with libdeflate (several times faster than zlib).
# Linked statically, so that the bundles need nothing on a user's machine beyond what JUCE needs.
if(WIN32)
  set(LIBDEFLATE_STATIC)   # Windows: zlib inflates instead (Source/ui/PngCodec.h); JUCE links it already
else()
  find_library(LIBDEFLATE_STATIC NAMES libdeflate.a REQUIRED)
endif()

target_link_libraries(Quorvex
  PRIVATE
    ${LIBDEFLATE_STATIC}
    QuorvexData
    quorvex_lstm
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_dsp
  PUBLIC
    Eigen3::Eigen
    nlohmann_json::nlohmann_json
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Tests, benchmarks and tools link the very same shared code as the plug-in formats.
# The JUCE modules are compiled once, into the Quorvex static library; consumers get its include
# paths and definitions but do not compile the modules again.
add_library(quorvex_shared INTERFACE)
target_link_libraries(quorvex_shared INTERFACE Quorvex QuorvexData)
target_include_directories(quorvex_shared INTERFACE
  $<TARGET_PROPERTY:Quorvex,INCLUDE_DIRECTORIES>)
target_compile_definitions(quorvex_shared INTERFACE
  $<TARGET_PROPERTY:Quorvex,COMPILE_DEFINITIONS>)
