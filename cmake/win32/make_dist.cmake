# Fills the dist folder and zips it (run by the tavkon_dist target of
# cmake/win32/dist.cmake, which passes every path).
get_filename_component(zip_name "${ZIP}" NAME_WLE)
get_filename_component(zip_dir "${ZIP}" DIRECTORY)

file(REMOVE_RECURSE "${DIST_DIR}")
file(MAKE_DIRECTORY "${DIST_DIR}/include" "${DIST_DIR}/licenses/Qt" "${DIST_DIR}/licenses/MinGW-w64")
file(COPY "${LIBRARY}" "${IMPORT_LIBRARY}" "${QT_CORE}" ${RUNTIME_DLLS} DESTINATION "${DIST_DIR}")
# Debian ships the runtime DLLs with their debugging sections (libstdc++ is
# 21 MB of which 2 are code); a host needs none of them.
if(STRIP)
  file(GLOB dlls "${DIST_DIR}/*.dll")
  foreach(dll ${dlls})
    execute_process(COMMAND "${STRIP}" --strip-debug "${dll}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${STRIP} failed on ${dll}")
    endif()
  endforeach()
endif()
file(COPY "${HEADER}" DESTINATION "${DIST_DIR}/include")
file(COPY_FILE "${LICENSE}" "${DIST_DIR}/LICENSE.txt")
file(GLOB qt_licenses "${QT_LICENSES}/*")
if(NOT qt_licenses)
  message(FATAL_ERROR "no licence texts in ${QT_LICENSES}: build Qt with cmake/win32/build-qt.sh")
endif()
file(COPY ${qt_licenses} DESTINATION "${DIST_DIR}/licenses/Qt")
foreach(text ${RUNTIME_LICENSES})
  # Both files are called "copyright": name each after its package.
  get_filename_component(package "${text}" DIRECTORY)
  get_filename_component(package "${package}" NAME)
  file(COPY_FILE "${text}" "${DIST_DIR}/licenses/MinGW-w64/${package}.txt")
endforeach()
file(WRITE "${DIST_DIR}/README.txt"
"Tavkon.dll for 32-bit Windows hosts built with MinGW-w64 (i686, posix threads)
and Qt 5.15. Copy every DLL of this folder next to the host's program.
  Tavkon.dll, libTavkon.dll.a, include/tavkon.h   the driver, its import library, its header
  Qt5Core.dll                                     QtCore (LGPL 3, licenses/Qt/SOURCE says where its source is)
  libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll   the MinGW-w64 runtime (licenses/MinGW-w64)
  LICENSE.txt                                     the driver's licence
The host must be built with the same compiler and against this Qt5Core.dll.
")

# The zip holds one folder named like the zip.
set(staging "${zip_dir}/${zip_name}")
file(REMOVE_RECURSE "${staging}")
file(COPY "${DIST_DIR}/" DESTINATION "${staging}")
file(REMOVE "${ZIP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${ZIP}" --format=zip "${zip_name}"
  WORKING_DIRECTORY "${zip_dir}" RESULT_VARIABLE failed)
file(REMOVE_RECURSE "${staging}")
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
