# The folder a Windows host deploys, dist/ in the build directory: Tavkon.dll,
# its import library, the header, QtCore and the MinGW runtime DLLs they need,
# and the licence texts; beside it a zip of the same, named with the version.
set(TAVKON_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(TAVKON_DIST_ZIP ${PROJECT_BINARY_DIR}/Tavkon-${PROJECT_VERSION}-win32.zip)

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

# cmake/win32/build-qt.sh leaves Qt's licence texts and the note on its source
# in the Qt prefix.
get_filename_component(tavkon_qt_prefix "${Qt5_DIR}/../../.." ABSOLUTE)

# The licence texts of the MinGW runtime, from the Debian packages it comes in.
set(tavkon_runtime_licenses
  /usr/share/doc/gcc-mingw-w64-base/copyright
  /usr/share/doc/mingw-w64-common/copyright)

add_custom_target(tavkon_dist ALL
  COMMAND ${CMAKE_COMMAND}
    -DDIST_DIR=${TAVKON_DIST_DIR}
    -DZIP=${TAVKON_DIST_ZIP}
    -DLIBRARY=$<TARGET_FILE:Tavkon>
    -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:Tavkon>
    -DHEADER=${PROJECT_SOURCE_DIR}/include/tavkon.h
    -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
    -DQT_CORE=$<TARGET_FILE:Qt5::Core>
    -DQT_LICENSES=${tavkon_qt_prefix}/licenses
    "-DRUNTIME_DLLS=${tavkon_runtime_dlls}"
    "-DRUNTIME_LICENSES=${tavkon_runtime_licenses}"
    -DSTRIP=${CMAKE_STRIP}
    -P ${CMAKE_CURRENT_LIST_DIR}/make_dist.cmake
  DEPENDS Tavkon ${CMAKE_CURRENT_LIST_DIR}/make_dist.cmake
  BYPRODUCTS ${TAVKON_DIST_ZIP}
  COMMENT "Tavkon.dll and what it needs into dist/ and ${PROJECT_NAME}-${PROJECT_VERSION}-win32.zip"
  VERBATIM)
