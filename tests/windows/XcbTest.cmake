# Window tests on a real X display. Include this file from any test folder:
#   include(${CMAKE_SOURCE_DIR}/tests/windows/XcbTest.cmake)
#   vnt_add_xcb_test(<test name> <target> [ARGS...] [LABELS ...])
# adds a ctest entry that runs the built <target> through run_on_xvfb.sh: its own Xvfb on a
# display number nobody else holds (safe under ctest -j), QT_QPA_PLATFORM=xcb, a 1280 x 1024
# screen at 96 dpi. Without Xvfb on the build machine the entry is left out with a notice.
# <target> is linked with libxcb, so that it may read what the X server holds for its windows
# (XTitle of WindowChecks.h: the title the window manager shows).
include_guard(GLOBAL)

find_program(VNT_XVFB Xvfb)
find_library(VNT_XCB_LIBRARY xcb REQUIRED)
# Cached, so that every folder sees it whichever included this file first.
set(VNT_RUN_ON_XVFB ${CMAKE_CURRENT_LIST_DIR}/run_on_xvfb.sh CACHE INTERNAL "")

function(vnt_add_xcb_test name target)
  cmake_parse_arguments(ARG "" "" "ARGS;LABELS" ${ARGN})
  target_link_libraries(${target} PRIVATE ${VNT_XCB_LIBRARY})
  if(NOT VNT_XVFB)
    message(STATUS "Xvfb not found: ${name} left out")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${VNT_RUN_ON_XVFB} $<TARGET_FILE:${target}> ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "xcb;${ARG_LABELS}")
endfunction()
