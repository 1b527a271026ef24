# Compile settings shared by every target of the tree.

# Exact floating point: the engine compares against widened single-precision
# constants, so neither fused multiply-add contraction nor fast-math may change results.
add_compile_options(-ffp-contract=off -fno-fast-math)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VELMORA_SANITIZE)
  string(REPLACE ";" "," _velmora_san "${VELMORA_SANITIZE}")
  add_compile_options(-fsanitize=${_velmora_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_velmora_san})
endif()

# Calls across a binary interface loaded at run time (a plug-in's entry and record, the
# host's callback) go through each side's own declarations of the same functions, which
# clang's function-type check reports although the calls are what the interface is.
set(VELMORA_ABI_CALL_OPTIONS "")
if("undefined" IN_LIST VELMORA_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VELMORA_ABI_CALL_OPTIONS -fno-sanitize=function)
endif()

if(VELMORA_FUZZ)
  # Coverage instrumentation for libFuzzer everywhere; the sanitizers come from
  # VELMORA_SANITIZE, so one build serves both the sanitized tests and the fuzz targets.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
endif()

find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELMORA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORA_CCACHE})
endif()

# lld links the tree's few hundred programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORA_HAVE_LLD)
if(VELMORA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# velmora_engine_library(name SOURCES ... LINKS ...): one static library per subsystem,
# included from the tree's root so headers read as "foundation/QMString.h".
function(velmora_engine_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A subsystem whose first sources are not written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  if(VELMORA_SANITIZE STREQUAL "")
    # The block loops of the voices vectorise at -O3 (runtime alias checks, whole loops rather
    # than straight-line pieces). Exact all the same: without fast-math the compiler may not
    # reorder floating-point sums, only run independent samples side by side. Sanitizer
    # builds keep their own level.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O3>)
  endif()
endfunction()
