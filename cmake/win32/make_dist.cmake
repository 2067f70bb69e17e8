# Fills the dist folder and zips it (run by the tavkon_dist target of
# cmake/win32/dist.cmake, which passes every path); for Qt 4 also fills the
# qtcore4 folder beside it.
get_filename_component(zip_name "${ZIP}" NAME_WLE)
get_filename_component(zip_dir "${ZIP}" DIRECTORY)

# Debian ships the runtime DLLs with their debugging sections (libstdc++ is
# 21 MB of which 2 are code); a host needs none of them.
function(strip_dlls dir)
  if(NOT STRIP)
    return()
  endif()
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll ${dlls})
    execute_process(COMMAND "${STRIP}" --strip-debug "${dll}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${STRIP} failed on ${dll}")
    endif()
  endforeach()
endfunction()

function(copy_qt_licenses dir)
  file(GLOB qt_licenses "${QT_LICENSES}/*")
  if(NOT qt_licenses)
    message(FATAL_ERROR "no licence texts in ${QT_LICENSES}: build Qt with the script of its cache")
  endif()
  file(MAKE_DIRECTORY "${dir}/licenses/Qt")
  file(COPY ${qt_licenses} DESTINATION "${dir}/licenses/Qt")
endfunction()

function(copy_runtime_licenses dir)
  file(MAKE_DIRECTORY "${dir}/licenses/MinGW-w64")
  foreach(text ${RUNTIME_LICENSES})
    # Both files are called "copyright": name each after its package.
    get_filename_component(package "${text}" DIRECTORY)
    get_filename_component(package "${package}" NAME)
    file(COPY_FILE "${text}" "${dir}/licenses/MinGW-w64/${package}.txt")
  endforeach()
endfunction()

file(REMOVE_RECURSE "${DIST_DIR}")
file(MAKE_DIRECTORY "${DIST_DIR}/include" "${DIST_DIR}/docs" "${DIST_DIR}/examples")
file(COPY "${LIBRARY}" "${IMPORT_LIBRARY}" DESTINATION "${DIST_DIR}")
file(COPY "${HEADER}" DESTINATION "${DIST_DIR}/include")
file(COPY "${EXAMPLE}" DESTINATION "${DIST_DIR}/examples")
file(COPY "${WINDOWS_DOC}" DESTINATION "${DIST_DIR}/docs")
file(COPY_FILE "${LICENSE}" "${DIST_DIR}/LICENSE.txt")
copy_runtime_licenses("${DIST_DIR}")

if(QT_MAJOR EQUAL 4)
  # The host has its QtCore4.dll and its runtime; ours stay beside dist/.
  file(WRITE "${DIST_DIR}/README.txt"
"Tavkon.dll for 32-bit Windows hosts built against Qt 4.8 (QtCore4.dll) with
MinGW. Copy Tavkon.dll next to the host's program, beside the host's own
QtCore4.dll. It imports only QtCore4.dll and Windows' own DLLs: the GCC and
C++ runtimes and winpthreads are linked into it.
  Tavkon.dll, libTavkon.dll.a, include/tavkon.h   the driver, its import library, its header
  examples/windows_host.cpp                       a complete host, which loads Tavkon.dll at run time
  docs/windows.md                                 which DLL suits which host, and how to tell
  LICENSE.txt                                     the driver's licence
  licenses/MinGW-w64                              the licences of the runtime linked in
No QtCore4.dll is shipped here: Tavkon.dll uses the host's.

What the host needs:
- Windows Vista or later (Windows Server 2008 or later): the winpthreads
  linked in imports GetTickCount64 from KERNEL32.dll, which Windows XP lacks,
  so Windows XP cannot load Tavkon.dll.
- Qt 4.8 (tested: QtCore 4.8.7), a QtCore4.dll built with MinGW GCC 4.7 or
  later, and the host built with MinGW GCC 4.7 or later too. Older MinGW GCCs
  call member functions with another convention (arguments and 'this' on the
  stack, not __thiscall) under the same mangled names, so a QtCore4.dll or a
  host built with them loads but crashes.
- Tavkon.dll does not load beside an MSVC-built QtCore4.dll (an MSVC host's):
  the Qt functions it imports have other names there. An MSVC host needs a
  Tavkon.dll built with MSVC against its own Qt 4, which is not tested here
  (docs/windows.md).
- include/tavkon.h is C++98; compiled as C++11 or later it also checks the
  record layouts at build time. The example host is C++98 as well.

Building the example host against the host's own Qt 4 (QTDIR its prefix),
in this folder:
  i686-w64-mingw32-g++ -std=c++98 examples/windows_host.cpp -Iinclude
      -I\"$QTDIR/include\" -I\"$QTDIR/include/QtCore\" -L\"$QTDIR/lib\" -lQtCore4 -o windows_host.exe
(g++ instead of i686-w64-mingw32-g++ on Windows), then run windows_host.exe
beside Tavkon.dll and the host's QtCore4.dll and MinGW runtime DLLs.

Tavkon.dll carries no symbols. ${zip_name}-debug.zip, beside this zip,
holds them: unpacked over this folder it puts Tavkon.dll.debug
beside the DLL, where gdb finds it by the DLL's debug link.
")
  file(REMOVE_RECURSE "${QTCORE4_DIR}")
  file(MAKE_DIRECTORY "${QTCORE4_DIR}")
  file(COPY "${QT_CORE}" ${RUNTIME_DLLS} DESTINATION "${QTCORE4_DIR}")
  strip_dlls("${QTCORE4_DIR}")
  copy_qt_licenses("${QTCORE4_DIR}")
  copy_runtime_licenses("${QTCORE4_DIR}")
  file(WRITE "${QTCORE4_DIR}/README.txt"
"QtCore4.dll 4.8.7 built with the same MinGW-w64 as Tavkon.dll, with the
runtime DLLs it needs, for hosts without a QtCore4.dll of their own and for
the tests. Qt is used under the LGPL 2.1 with the Qt LGPL Exception 1.1;
licenses/Qt/SOURCE says where its source is.
")
else()
  file(COPY "${QT_CORE}" ${RUNTIME_DLLS} DESTINATION "${DIST_DIR}")
  copy_qt_licenses("${DIST_DIR}")
  # What building a host needs beyond the DLLs: Qt's headers, the import
  # library of Qt5Core.dll and the example host (docs/windows.md shows how).
  file(MAKE_DIRECTORY "${DIST_DIR}/sdk/include" "${DIST_DIR}/sdk/lib")
  file(COPY "${SDK_QT_INCLUDE}/QtCore" DESTINATION "${DIST_DIR}/sdk/include")
  file(COPY "${SDK_QT_IMPORT_LIBRARY}" DESTINATION "${DIST_DIR}/sdk/lib")
  file(WRITE "${DIST_DIR}/README.txt"
"Tavkon.dll for 32-bit Windows hosts built with MinGW-w64 (i686, posix threads)
and Qt 5.15. Copy every DLL of this folder next to the host's program.
  Tavkon.dll, libTavkon.dll.a, include/tavkon.h   the driver, its import library, its header
  Qt5Core.dll                                     QtCore (LGPL 3, licenses/Qt/SOURCE says where its source is)
  libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll   the MinGW-w64 runtime (licenses/MinGW-w64)
  sdk/include, sdk/lib                            Qt's headers, Qt5Core's import library
  examples/windows_host.cpp                       a complete host, which loads Tavkon.dll at run time
  docs/windows.md                                 building a host from this folder
  LICENSE.txt                                     the driver's licence
The host must be built with the same compiler and against this Qt5Core.dll:
  i686-w64-mingw32-g++-posix -std=c++17 examples/windows_host.cpp -Iinclude
      -isystem sdk/include -isystem sdk/include/QtCore -Lsdk/lib -lQt5Core -o windows_host.exe
It needs Windows 7 or later, as Qt 5.15 does. Tavkon.dll carries no symbols:
${zip_name}-debug.zip, beside this zip, holds Tavkon.dll.debug
(unpack it over this folder, and gdb finds it by the DLL's debug link).
")
endif()
strip_dlls("${DIST_DIR}")

# A zip holds one folder named like the release zip, so that the debug zip
# unpacks over it.
function(write_zip zip from)
  set(staging "${zip_dir}/${zip_name}.staging")
  file(REMOVE_RECURSE "${staging}")
  file(COPY "${from}/" DESTINATION "${staging}/${zip_name}")
  file(REMOVE "${zip}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip "${zip_name}"
    WORKING_DIRECTORY "${staging}" RESULT_VARIABLE failed)
  file(REMOVE_RECURSE "${staging}")
  if(failed)
    message(FATAL_ERROR "could not write ${zip}")
  endif()
endfunction()
write_zip("${ZIP}" "${DIST_DIR}")
string(REGEX REPLACE "\\.zip$" "-debug.zip" debug_zip "${ZIP}")
file(REMOVE "${debug_zip}")
if(DEBUG_FILE)
  set(debug_dir "${DIST_DIR}.debug")
  file(REMOVE_RECURSE "${debug_dir}")
  file(COPY "${DEBUG_FILE}" DESTINATION "${debug_dir}")
  write_zip("${debug_zip}" "${debug_dir}")
  file(REMOVE_RECURSE "${debug_dir}")
endif()
