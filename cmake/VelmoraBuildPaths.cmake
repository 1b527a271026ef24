# Where the tests and benchmarks find the build's programs, libraries and files: one small
# generated source, compiled into velmora_build_paths. The paths are not passed in each
# program's compile flags, where a build in another folder would make every such source a
# cache miss; only this file is compiled anew.

set(_velmora_paths "")
function(_velmora_path name value)
  set(_velmora_paths "${_velmora_paths}const char* ${name}() { return \"${value}\"; }\n" PARENT_SCOPE)
endfunction()

_velmora_path(sourceFolder "${PROJECT_SOURCE_DIR}")
_velmora_path(shotFolder "${PROJECT_BINARY_DIR}/ui-shots")
_velmora_path(bredPatches "${PROJECT_SOURCE_DIR}/bench/evolution/bred_patches.qmrf")
_velmora_path(leakSuppressions "${PROJECT_SOURCE_DIR}/tests/app/main/lsan.supp")
if(TARGET Velmora)
  _velmora_path(program "$<TARGET_FILE:Velmora>")
endif()
if(TARGET VelmoraFx AND TARGET VelmoraSynth)
  _velmora_path(effectLibrary "$<TARGET_FILE:VelmoraFx>")
  _velmora_path(instrumentLibrary "$<TARGET_FILE:VelmoraSynth>")
endif()
if(TARGET VelmoraFxTestSeam)
  _velmora_path(effectTestSeamLibrary "$<TARGET_FILE:VelmoraFxTestSeam>")
endif()
if(DEFINED VELMORA_GUIDE_FOR_PROGRAM)
  _velmora_path(programGuide "${VELMORA_GUIDE_FOR_PROGRAM}")
  _velmora_path(pluginGuide "${VELMORA_GUIDE_FOR_PLUGINS}")
endif()
if(DEFINED VELMORA_STARTER_BANK)
  _velmora_path(starterBank "${VELMORA_STARTER_BANK}")
  _velmora_path(starterBankForPlugins "${VELMORA_STARTER_BANK_FOR_PLUGINS}")
endif()
if(TARGET velmora_starter_bank_maker)
  _velmora_path(starterBankMaker "$<TARGET_FILE:velmora_starter_bank_maker>")
endif()
if(TARGET velmora_heap_probe)
  _velmora_path(heapProbeLibrary "$<TARGET_FILE:velmora_heap_probe>")
endif()

file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/BuildPaths.cpp CONTENT
  "// Made by cmake/VelmoraBuildPaths.cmake.\n#include \"support/BuildPaths.h\"\n\nnamespace velmora_build_paths {\n${_velmora_paths}}\n")
add_library(velmora_build_paths STATIC ${PROJECT_BINARY_DIR}/generated/BuildPaths.cpp)
target_include_directories(velmora_build_paths PUBLIC ${PROJECT_SOURCE_DIR}/tests)
