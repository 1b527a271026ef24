# JUCE from Debian's package, compiled once into one static library. Every interface
# target links velmora_juce and nothing else of JUCE: compiling the modules per program
# would cost minutes each. The engine libraries never link it.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian's JUCE uses the system's codec, image, compression, font and ALSA libraries
# and leaves linking them to the program.
pkg_check_modules(VELMORA_JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib freetype2 alsa)

set(VELMORA_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

add_library(velmora_juce STATIC)
set(_velmora_juce_settings
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_JACK=0
  JUCE_ALSA=1
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_APPLICATION_NAME_STRING="Velmora"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
target_compile_definitions(velmora_juce PUBLIC ${_velmora_juce_settings})
foreach(module ${VELMORA_JUCE_MODULES})
  target_link_libraries(velmora_juce PRIVATE juce::${module})
  # Re-export what the module gives its users, so programs see the same headers and
  # settings the library was compiled with.
  target_include_directories(velmora_juce SYSTEM PUBLIC
    $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(velmora_juce PUBLIC
    $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(velmora_juce PUBLIC PkgConfig::VELMORA_JUCE_CODECS)
# g++ 12 warns inside JUCE: keep the project's warnings out of it.
target_compile_options(velmora_juce PRIVATE -w)

# velmora_ui_library(name SOURCES ... LINKS ...): an interface library on JUCE.
function(velmora_ui_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} velmora_juce)
endfunction()
