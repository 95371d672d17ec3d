# Precompiled headers: the Qt, GoogleTest and standard headers that most sources include are
# compiled once per build folder, once for the libraries (vnt_pch_lib) and once for the tests
# (vnt_pch_test), and every library (vnt_library) and test (vnt_test) reuses them. A precompiled
# header is only used where the compiler finds it valid: every macro given on the command line
# when it was made must be given alike where it is used. So the two holders carry only the
# definitions that every user has (the project's own, Qt Core's and, for the tests, GoogleTest's)
# and none of the other Qt modules'; an invalid one shows as a -Winvalid-pch warning and the
# headers are then read as text.
#
# GCC only: clang refuses, rather than ignores, a precompiled header made with other macros.

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VNT_PCH_DEFAULT ON)
else()
  set(VNT_PCH_DEFAULT OFF)
endif()
option(VNT_PCH "Precompile the common Qt and standard headers (GCC)" ${VNT_PCH_DEFAULT})
if(VNT_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "VNT_PCH needs GCC")
endif()

set(VNT_PCH_HEADERS
    <algorithm> <array> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject>
    <QPointer> <QString> <QStringList> <QTimer> <QVariant>
    <QApplication> <QDialog> <QLabel> <QPushButton> <QVBoxLayout> <QWidget>)
set(VNT_PCH_TEST_HEADERS ${VNT_PCH_HEADERS} <QProcess> <QTemporaryDir> <gtest/gtest.h>)

# vnt_pch_holder(name HEADERS...): a library of one empty source that makes the precompiled header.
function(vnt_pch_holder name)
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the precompiled header that other targets reuse.\n")
  endif()
  add_library(${name} STATIC ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
  # Qt Core as every user has it (QT_CORE_LIB, QT_NO_DEBUG, -fPIC); of the other modules only the
  # include folders, without the module macros (QT_GUI_LIB, QT_WIDGETS_LIB, ...) that only some
  # users define.
  target_link_libraries(${name} PRIVATE Qt6::Core)
  foreach(module Gui Widgets Network DBus)
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  vnt_target_settings(${name})
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

if(VNT_PCH)
  vnt_pch_holder(vnt_pch_lib ${VNT_PCH_HEADERS})
  vnt_pch_holder(vnt_pch_test ${VNT_PCH_TEST_HEADERS})
  # Every test links GoogleTest (GTEST_HAS_PTHREAD).
  target_link_libraries(vnt_pch_test PRIVATE GTest::gtest)
  vnt_test_debug_info(vnt_pch_test)
endif()

# vnt_use_pch(target lib|test): the target reuses the precompiled header of that holder.
function(vnt_use_pch target kind)
  if(NOT VNT_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM vnt_pch_${kind})
  # The precompiled header needs Qt Core's definitions and include folders in every user.
  target_link_libraries(${target} PRIVATE Qt6::Core)
endfunction()
