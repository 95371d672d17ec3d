# Shared build settings: the strict warning set and the sanitizer switch.

set(VNT_WARNINGS
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    -Wmisleading-indentation)
# GCC's own checks; clang does not know them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VNT_WARNINGS -Wduplicated-cond -Wlogical-op)
endif()

# Debian's own Python, which carries the Debian packages the tests use (python3-dbus,
# python3-olefile, python3-pymodbus), even where another python3 comes first on PATH.
find_program(VNT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VNT_PYTHON)
  find_program(VNT_PYTHON NAMES python3 REQUIRED)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

function(vnt_target_settings target)
  target_compile_options(${target} PRIVATE ${VNT_WARNINGS})
  if(VNT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()

# Tests and benchmarks carry line tables only (-g1): sanitizer reports and debugger backtraces
# still name every frame, inlined ones too, with its file and line, while the objects and links
# are about a third cheaper. The libraries and programs they test keep full debug information.
option(VNT_TEST_FULL_DEBUG_INFO "Full debug information (-g) for tests and benchmarks too" OFF)
function(vnt_test_debug_info target)
  if(NOT VNT_TEST_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
endfunction()

# A program whose --version prints the project version: VNT_VERSION in its sources.
function(vnt_program_version target)
  target_compile_definitions(${target} PRIVATE VNT_VERSION="${PROJECT_VERSION}")
endfunction()

# A library of one layer: vnt_library(name SOURCES ... DEPS ...)
function(vnt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vnt_target_settings(${name})
  vnt_use_pch(${name} lib)
endfunction()

# The folders and the Python a test reaches at run time (VNT_SOURCE_DIR, VNT_BINARY_DIR,
# VNT_PYTHON) are defined only in the sources that name them, directly or through a header of
# the tests that does (one level deep). Every other object then holds no path of this clone, so
# a compiler cache reuses it in a clone elsewhere.
file(GLOB_RECURSE VNT_TEST_HEADERS ${CMAKE_SOURCE_DIR}/tests/*.h)
set(VNT_TEST_PATH_USERS "VNT_SOURCE_DIR|VNT_BINARY_DIR|VNT_PYTHON")
foreach(header IN LISTS VNT_TEST_HEADERS)
  file(STRINGS ${header} uses REGEX "VNT_SOURCE_DIR|VNT_BINARY_DIR|VNT_PYTHON" LIMIT_COUNT 1)
  if(uses)
    get_filename_component(base ${header} NAME)
    string(REPLACE "." "\\." base ${base})
    string(APPEND VNT_TEST_PATH_USERS "|[\"/]${base}\"")
  endif()
endforeach()
function(vnt_test_paths)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE)
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} uses REGEX "${VNT_TEST_PATH_USERS}" LIMIT_COUNT 1)
    if(uses)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                   VNT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VNT_BINARY_DIR="${CMAKE_BINARY_DIR}"
                   VNT_PYTHON="${VNT_PYTHON}")
    endif()
  endforeach()
endfunction()

# A GoogleTest binary registered with ctest:
#   vnt_test(name [QT_MAIN] SOURCES ... DEPS ... [LABELS ...])
# QT_MAIN runs the tests inside a QApplication (for widgets).
function(vnt_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} vnt_qttestmain GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  endif()
  vnt_target_settings(${name})
  vnt_test_debug_info(${name})
  vnt_use_pch(${name} test)
  vnt_test_paths(${ARG_SOURCES})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                          TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# VNT_LIBFUZZER: the fuzz targets (fuzz/) link libFuzzer and run as fuzzers. Every other target is
# compiled with the fuzzer's coverage instrumentation (fuzzer-no-link), so the libraries a target
# tests guide the fuzzer too, and with the address and undefined-behaviour sanitizers, so a fault
# in them is a finding. Only the fuzz targets link the fuzzer itself (vnt_fuzz_target).
option(VNT_LIBFUZZER "Build the fuzz targets as libFuzzer fuzzers (clang only)" OFF)
if(VNT_LIBFUZZER AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VNT_LIBFUZZER needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()

if(VNT_SANITIZE OR VNT_LIBFUZZER)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VNT_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The linker: LLD where it is installed (links the 130 programs and tests in a fraction of the
# GNU linker's time), else the compiler's default. VNT_LINKER chooses another (bfd, gold, mold).
find_program(VNT_LLD NAMES ld.lld)
if(VNT_LLD)
  set(VNT_LINKER_DEFAULT lld)
else()
  set(VNT_LINKER_DEFAULT "")
endif()
set(VNT_LINKER "${VNT_LINKER_DEFAULT}" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")
if(VNT_LINKER)
  add_link_options(-fuse-ld=${VNT_LINKER})
endif()

# A compiler cache (CMAKE_<LANG>_COMPILER_LAUNCHER=ccache) with the precompiled headers needs
# ccache's pch sloppiness; the launcher is given it, so every build folder that uses ccache
# caches its objects. The cache is shared between build folders and clones: paths under the
# source folder are hashed relative to it (base_dir) and the working folder is not hashed.
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_${lang}_COMPILER_LAUNCHER
        env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

# VNT_SKIP: a list of source folders (relative to the top) left out of the build, for working
# on one layer while another is being changed, e.g. -DVNT_SKIP="bacnet;tests/bacnet".
set(VNT_SKIP "" CACHE STRING "Source folders to leave out of the build")

# Adds a subfolder unless it lies under a folder of VNT_SKIP.
function(vnt_add_subdirectory dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  foreach(skip IN LISTS VNT_SKIP)
    if(rel STREQUAL skip OR rel MATCHES "^${skip}/")
      return()
    endif()
  endforeach()
  add_subdirectory(${dir})
endfunction()
