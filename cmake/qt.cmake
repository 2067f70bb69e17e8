# Which Qt the library is built against. The records hold Qt's string and
# byte array objects by value and the list entry points pass Qt lists, so a
# host and the library must be built against the same Qt major version:
# Qt 4.8 for hosts on QtCore4, Qt 5.15 for hosts on Qt5Core, Qt 6 for hosts
# on Qt6Core. The Qt 6 build has a binary interface of its own and so names
# of its own (libTavkon-qt6.so.1, the CMake package TavkonQt6, tavkon-qt6.pc),
# and installs beside a Qt 5 one.
# A project that takes Tavkon in may set(TAVKON_QT_MAJOR 6) before it does: the
# cache entry starts from that value, since without policy CMP0126 (CMake
# 3.21) the first configure drops the plain variable in favour of the cache.
set(tavkon_qt_major_default 5)
if(DEFINED TAVKON_QT_MAJOR)
  set(tavkon_qt_major_default ${TAVKON_QT_MAJOR})
endif()
set(TAVKON_QT_MAJOR ${tavkon_qt_major_default} CACHE STRING "Qt major version the library is built against: 4, 5 or 6")
set_property(CACHE TAVKON_QT_MAJOR PROPERTY STRINGS 4 5 6)
# The names that follow from it: the library's file name, the CMake package,
# the pkg-config module and the folder of the header under include/.
set(TAVKON_OUTPUT_NAME Tavkon)
set(TAVKON_PACKAGE_NAME Tavkon)
set(TAVKON_PC_NAME tavkon)
set(TAVKON_HEADER_SUBDIR "")

if(TAVKON_QT_MAJOR STREQUAL "4")
  # FindQt4 asks the qmake it finds; a Qt 4 from cmake/qt4/build-qt4.sh sits in
  # a cache prefix, which TAVKON_QT4 names.
  if(NOT TAVKON_QT4)
    if(DEFINED ENV{TAVKON_QT4})
      set(TAVKON_QT4 $ENV{TAVKON_QT4})
    else()
      set(TAVKON_QT4 $ENV{HOME}/.cache/tavkon/qt4-x86_64-linux-gnu)
    endif()
  endif()
  set(TAVKON_QT4 ${TAVKON_QT4} CACHE PATH "Prefix of the Qt 4.8 to build against")
  if(NOT CMAKE_CROSSCOMPILING AND EXISTS ${TAVKON_QT4}/bin/qmake)
    set(QT_QMAKE_EXECUTABLE ${TAVKON_QT4}/bin/qmake CACHE FILEPATH "qmake of the Qt 4.8 to build against" FORCE)
  endif()
  find_package(Qt4 4.8 REQUIRED COMPONENTS QtCore)
  set(TAVKON_QT_CORE Qt4::QtCore)
  set(TAVKON_QT_VERSION ${QTVERSION})
  # The name Qt 4's own pkg-config file has.
  set(TAVKON_QT_PC_MODULE QtCore)
elseif(TAVKON_QT_MAJOR STREQUAL "5")
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  set(TAVKON_QT_CORE Qt5::Core)
  set(TAVKON_QT_VERSION ${Qt5Core_VERSION})
  set(TAVKON_QT_PC_MODULE Qt5Core)
elseif(TAVKON_QT_MAJOR STREQUAL "6")
  find_package(Qt6 6.2 REQUIRED COMPONENTS Core)
  set(TAVKON_QT_CORE Qt6::Core)
  set(TAVKON_QT_VERSION ${Qt6Core_VERSION})
  set(TAVKON_QT_PC_MODULE Qt6Core)
  if(NOT WIN32)
    # On Windows hosts load the DLL by its one name, whatever Qt it needs.
    set(TAVKON_OUTPUT_NAME Tavkon-qt6)
  endif()
  set(TAVKON_PACKAGE_NAME TavkonQt6)
  set(TAVKON_PC_NAME tavkon-qt6)
  set(TAVKON_HEADER_SUBDIR tavkon-qt6)
else()
  message(FATAL_ERROR "TAVKON_QT_MAJOR is ${TAVKON_QT_MAJOR}; it must be 4, 5 or 6")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+" TAVKON_QT_VERSION_MAJOR_MINOR "${TAVKON_QT_VERSION}")
message(STATUS "Tavkon builds against Qt ${TAVKON_QT_VERSION}")
