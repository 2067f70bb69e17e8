# Runs the mix host with a library and checks what the library wrote to
# stderr: nothing when host and library share a Qt major, else the one line
# that names both versions.
#   -DHOST=... | -DHOST_FROM=paths.txt, -DLIBRARY=... | -DLIBRARY_FROM=paths.txt,
#   -DEXPECT=own|foreign [-DHOST_QT=major -DLIBRARY_QT=major]
#   [-DWINE_RUN=wine-run -DDLL_DIRS=folders separated by colons]
cmake_minimum_required(VERSION 3.16)
# A sub-build's paths.txt (its library, then its host) may name either.
if(LIBRARY_FROM)
  file(STRINGS "${LIBRARY_FROM}" paths)
  list(GET paths 0 LIBRARY)
endif()
if(HOST_FROM)
  file(STRINGS "${HOST_FROM}" paths)
  list(GET paths 1 HOST)
endif()
if(WINE_RUN)
  set(command "${WINE_RUN}" "${DLL_DIRS}" "${HOST}" "${LIBRARY}" ${EXPECT})
else()
  set(command "${HOST}" "${LIBRARY}" ${EXPECT})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host ended with status ${status}; stderr:\n${err}")
endif()
if(EXPECT STREQUAL "own")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "the library wrote to stderr:\n${err}")
  endif()
  return()
endif()
set(line "^Tavkon: built for Qt ${LIBRARY_QT}\\.[0-9.]+ but the process runs Qt ${HOST_QT}\\.[0-9.]+; every call is refused: load the Tavkon library built for Qt ${HOST_QT}\r?\n$")
if(NOT err MATCHES "${line}")
  message(FATAL_ERROR "stderr is not the one line naming Qt ${LIBRARY_QT} and Qt ${HOST_QT}:\n${err}")
endif()
message("stderr: ${err}")
