# The folder a Windows host deploys, dist/ in the build directory, and beside
# it a zip of the same, named with the version.
#   Qt 5: Tavkon.dll, its import library, the header, Qt5Core.dll and the
#   MinGW runtime DLLs they need, the licence texts, the example host, and
#   sdk/ with Qt's headers and Qt5Core's import library, so that a host can be
#   built from the zip alone.
#   Qt 4: a drop-in Tavkon.dll for a host that brings its own QtCore4.dll and
#   MinGW runtime: the GCC and C++ runtimes and winpthreads are linked in, so it
#   imports QtCore4.dll and Windows' own DLLs only; the example host, built
#   against the host's own Qt 4. Our QtCore4.dll, with the runtime it needs,
#   goes into qtcore4/ beside dist/, for the tests and for hosts that want it.
#   Both: Tavkon.dll is stripped; its symbols are in Tavkon.dll.debug, which
#   the DLL names (.gnu_debuglink), in a -debug zip of its own beside the zip.
set(TAVKON_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(TAVKON_DIST_ZIP_DIR ${PROJECT_BINARY_DIR} CACHE PATH "Folder the zip of the dist folder is written into")
set(TAVKON_QTCORE4_DIR ${PROJECT_BINARY_DIR}/qtcore4)

# A release DLL carries no symbols; gdb finds them through the debug link in
# Tavkon.dll.debug beside it. Every test runs on the stripped DLL.
set(TAVKON_DEBUG_FILE $<TARGET_FILE:Tavkon>.debug)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  # -g gives the debug file lines and types; GCC's code is the same with or
  # without it. Its paths name the source release and Qt, not the build machine.
  target_compile_options(Tavkon PRIVATE -g -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=tavkon-${PROJECT_VERSION}
    -fdebug-prefix-map=${TAVKON_QT_MINGW}=qt)
  add_custom_command(TARGET Tavkon POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:Tavkon> ${TAVKON_DEBUG_FILE}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:Tavkon>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${TAVKON_DEBUG_FILE} $<TARGET_FILE:Tavkon>
    VERBATIM)
else()
  set(TAVKON_DEBUG_FILE "")
endif()

set(tavkon_runtime_dlls "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE tavkon_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${tavkon_dll}" OR NOT EXISTS "${tavkon_dll}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(tavkon_dll "${tavkon_dll}" REALPATH)
  list(APPEND tavkon_runtime_dlls "${tavkon_dll}")
endforeach()

# The licence texts of the MinGW runtime, from the Debian packages it comes in.
set(tavkon_runtime_licenses
  /usr/share/doc/gcc-mingw-w64-base/copyright
  /usr/share/doc/mingw-w64-common/copyright)

if(TAVKON_QT_MAJOR STREQUAL "4")
  set(TAVKON_DIST_ZIP ${TAVKON_DIST_ZIP_DIR}/Tavkon-${PROJECT_VERSION}-win32-qt4.zip)
  # -static takes the GCC, C++ and winpthreads runtimes from their archives;
  # QtCore4 and Windows' DLLs are linked through import libraries, as before.
  target_link_options(Tavkon PRIVATE -static)
  set(tavkon_qt_core_dll ${TAVKON_QT_MINGW}/bin/QtCore4.dll)
  set(tavkon_flavour_args -DQTCORE4_DIR=${TAVKON_QTCORE4_DIR})
  set(tavkon_byproducts ${TAVKON_DIST_ZIP} ${TAVKON_QTCORE4_DIR})
else()
  set(TAVKON_DIST_ZIP ${TAVKON_DIST_ZIP_DIR}/Tavkon-${PROJECT_VERSION}-win32.zip)
  set(tavkon_qt_core_dll $<TARGET_FILE:Qt5::Core>)
  set(tavkon_flavour_args
    -DSDK_QT_INCLUDE=${TAVKON_QT_MINGW}/include
    -DSDK_QT_IMPORT_LIBRARY=$<TARGET_LINKER_FILE:Qt5::Core>)
  set(tavkon_byproducts ${TAVKON_DIST_ZIP})
endif()

string(REGEX REPLACE "\\.zip$" "-debug.zip" TAVKON_DIST_DEBUG_ZIP ${TAVKON_DIST_ZIP})

# cmake/win32/build-qt.sh and cmake/qt4/build-qt4.sh leave Qt's licence texts
# and the note on its source in the Qt prefix.
add_custom_target(tavkon_dist ALL
  COMMAND ${CMAKE_COMMAND}
    -DQT_MAJOR=${TAVKON_QT_MAJOR}
    -DDIST_DIR=${TAVKON_DIST_DIR}
    -DZIP=${TAVKON_DIST_ZIP}
    -DLIBRARY=$<TARGET_FILE:Tavkon>
    -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:Tavkon>
    -DHEADER=${PROJECT_SOURCE_DIR}/include/tavkon.h
    -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    -DWINDOWS_DOC=${PROJECT_SOURCE_DIR}/docs/windows.md
    -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/windows_host.cpp
    -DDEBUG_FILE=${TAVKON_DEBUG_FILE}
    -DQT_CORE=${tavkon_qt_core_dll}
    -DQT_LICENSES=${TAVKON_QT_MINGW}/licenses
    "-DRUNTIME_DLLS=${tavkon_runtime_dlls}"
    "-DRUNTIME_LICENSES=${tavkon_runtime_licenses}"
    -DSTRIP=${CMAKE_STRIP}
    ${tavkon_flavour_args}
    -P ${CMAKE_CURRENT_LIST_DIR}/make_dist.cmake
  DEPENDS Tavkon ${CMAKE_CURRENT_LIST_DIR}/make_dist.cmake ${PROJECT_SOURCE_DIR}/docs/windows.md
    ${PROJECT_SOURCE_DIR}/examples/windows_host.cpp
  BYPRODUCTS ${tavkon_byproducts} ${TAVKON_DIST_DEBUG_ZIP}
  COMMENT "Tavkon.dll and what it needs into dist/ and ${TAVKON_DIST_ZIP}"
  VERBATIM)
