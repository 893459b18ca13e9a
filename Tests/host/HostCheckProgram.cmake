# quorvex_add_host_check_program([LV2]): the quorvex-host program (QuorvexHost.cpp) on JUCE's hosting
# classes, for VST3 and, with LV2, for LV2 too. The Linux host tests and the Windows checks under
# Wine (Tests/windows) build the same program.
function(quorvex_add_host_check_program)
  cmake_parse_arguments(ARG "LV2" "" "" ${ARGN})
  set(lv2 0)
  if(ARG_LV2)
    set(lv2 1)
  endif()
  juce_add_console_app(quorvex-host PRODUCT_NAME "quorvex-host")
  target_sources(quorvex-host PRIVATE ${PROJECT_SOURCE_DIR}/Tests/host/QuorvexHost.cpp)
  target_include_directories(quorvex-host PRIVATE
    # The tests' message-loop wait (TestSupport.h).
    ${PROJECT_SOURCE_DIR}/Tests
    # Only the VST3 interface headers, to read the program list the way a VST3 host does.
    ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
  target_compile_definitions(quorvex-host PRIVATE
    QUORVEX_VERSION="${PROJECT_VERSION}"   # what the plug-in must report
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=${lv2}
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0)
  # A test harness: what must run fast is the plug-in it loads, built as it ships. Its own copy of
  # JUCE's modules (with the hosting code) is compiled at -O1 rather than JUCE's -O3, which takes
  # about a third off the time to build it. Not -O0: with its five times larger objects, MinGW's
  # static link of the Windows host took 130 s on a quiet machine.
  target_compile_options(quorvex-host PRIVATE $<$<CONFIG:Release>:-O1>)
  target_link_libraries(quorvex-host PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_gui_extra
    juce::juce_recommended_warning_flags)
endfunction()
