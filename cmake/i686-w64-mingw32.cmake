# 32-bit Windows build with MinGW-w64 (posix threads) against the cross-built
# QtCore from cmake/win32/build-qt.sh; programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The posix thread model: the win32 model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# QtCore 5 from cmake/win32/build-qt.sh, or with -DTAVKON_QT_MAJOR=4 QtCore 4
# from cmake/qt4/build-qt4.sh, each in its cache prefix unless named.
if(TAVKON_QT_MAJOR STREQUAL "4")
  set(tavkon_qt_env TAVKON_QT4_MINGW)
  set(tavkon_qt_default qt4-i686-w64-mingw32)
else()
  set(tavkon_qt_env TAVKON_QT_MINGW)
  set(tavkon_qt_default qt5-i686-w64-mingw32)
endif()
if(NOT TAVKON_QT_MINGW)
  if(DEFINED ENV{${tavkon_qt_env}})
    set(TAVKON_QT_MINGW $ENV{${tavkon_qt_env}})
  else()
    set(TAVKON_QT_MINGW $ENV{HOME}/.cache/tavkon/${tavkon_qt_default})
  endif()
endif()
set(TAVKON_QT_MINGW ${TAVKON_QT_MINGW} CACHE PATH "Prefix of QtCore built for i686-w64-mingw32")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${TAVKON_QT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TAVKON_QT_MAJOR STREQUAL "4")
  # FindQt4 asks this qmake, a program of the build machine, for Qt's folders.
  set(QT_QMAKE_EXECUTABLE ${TAVKON_QT_MINGW}/bin/qmake CACHE FILEPATH "")
else()
  set(Qt5_DIR ${TAVKON_QT_MINGW}/lib/cmake/Qt5 CACHE PATH "")
endif()

# Where the programs find their DLLs under wine: QtCore and the MinGW runtime.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE tavkon_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(tavkon_gcc_runtime_dir "${tavkon_libstdcxx}" DIRECTORY)
set(TAVKON_WINE_DLL_PATH "${TAVKON_QT_MINGW}/bin:${tavkon_gcc_runtime_dir}:/usr/i686-w64-mingw32/lib")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/win32/wine-run ${TAVKON_WINE_DLL_PATH})
