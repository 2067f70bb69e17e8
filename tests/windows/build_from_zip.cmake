# Unpacks the Qt 5 zip, builds the example host from what the zip holds alone
# (its header, Qt's headers and import library under sdk/) with the command
# docs/windows.md gives, and runs it in the unpacked folder under wine with no
# other DLL folder on its path.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not unpack ${ZIP}")
endif()
get_filename_component(folder "${ZIP}" NAME_WLE)
set(root "${WORK_DIR}/${folder}")
execute_process(COMMAND "${CXX}" -std=c++17 sdk/examples/windows_host.cpp -Iinclude
    -isystem sdk/include -isystem sdk/include/QtCore -Lsdk/lib -lQt5Core -o windows_host.exe
  WORKING_DIRECTORY "${root}" RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "building the host from the zip failed:\n${out}")
endif()
execute_process(COMMAND "${WINE_RUN}" "" "${root}/windows_host.exe"
  WORKING_DIRECTORY "${root}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows_host.exe ended with status ${status}")
endif()
