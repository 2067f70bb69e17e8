# Unpacks a zip, checks that its pages link only to files in it, builds the
# example host as its README.txt says and runs it in the unpacked folder under
# wine with no other DLL folder on its path.
#   Qt 5: from what the zip holds alone (its header, Qt's headers and import
#   library under sdk/).
#   Qt 4 (QT4_PREFIX set): from the zip plus a host's own Qt 4 for MinGW, whose
#   QtCore4.dll and runtime (HOST_DLLS) the host's folder holds beside it.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ZIP}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not unpack ${ZIP}")
endif()
get_filename_component(folder "${ZIP}" NAME_WLE)
set(root "${WORK_DIR}/${folder}")

file(GLOB_RECURSE pages "${root}/*.md")
if(NOT pages)
  message(FATAL_ERROR "no pages in ${ZIP}")
endif()
foreach(page ${pages})
  file(READ "${page}" text)
  get_filename_component(page_dir "${page}" DIRECTORY)
  # A bracket would stop CMake's lists at semicolons: mark the links without.
  string(REPLACE "](" "<link>" text "${text}")
  string(REGEX MATCHALL "<link>[^)# ]+" links "${text}")
  foreach(link ${links})
    string(REPLACE "<link>" "" link "${link}")
    if(NOT link MATCHES "^[a-z]+:" AND NOT EXISTS "${page_dir}/${link}")
      file(RELATIVE_PATH name "${root}" "${page}")
      message(FATAL_ERROR "${name} links to ${link}, which the zip does not hold")
    endif()
  endforeach()
endforeach()

# The command README.txt gives, with the host's Qt 4 prefix for $QTDIR.
if(QT4_PREFIX)
  set(command "-std=c++98 examples/windows_host.cpp -Iinclude -I\"$QTDIR/include\" -I\"$QTDIR/include/QtCore\" -L\"$QTDIR/lib\" -lQtCore4 -o windows_host.exe")
  foreach(dir ${HOST_DLLS})
    file(GLOB dlls "${dir}/*.dll")
    file(COPY ${dlls} DESTINATION "${root}")
  endforeach()
else()
  set(command "-std=c++17 examples/windows_host.cpp -Iinclude -isystem sdk/include -isystem sdk/include/QtCore -Lsdk/lib -lQt5Core -o windows_host.exe")
endif()
file(READ "${root}/README.txt" readme)
string(REGEX REPLACE "\n +" " " readme "${readme}")
string(FIND "${readme}" "${command}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.txt does not give the command built with: ${command}")
endif()
string(REPLACE "\"$QTDIR" "${QT4_PREFIX}" command "${command}")
string(REPLACE "\"" "" command "${command}")
separate_arguments(build UNIX_COMMAND "${command}")
execute_process(COMMAND "${CXX}" ${build}
  WORKING_DIRECTORY "${root}" RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "building the host from the zip failed:\n${out}")
endif()
execute_process(COMMAND "${WINE_RUN}" "" "${root}/windows_host.exe"
  WORKING_DIRECTORY "${root}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows_host.exe ended with status ${status}")
endif()
