# Run by ctest with cmake -P; the -D values come from tests/install/CMakeLists.txt.
# Every systemd unit the tools' build renders (UNITS_DIR/*/*.service) must
# score below MAX_EXPOSURE in `systemd-analyze security`, read offline.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

file(GLOB units ${UNITS_DIR}/*/*.service)
if(NOT units)
  message(FATAL_ERROR "no unit rendered under ${UNITS_DIR}")
endif()
foreach(unit ${units})
  get_filename_component(name ${unit} NAME)
  step("systemd-analyze security ${name}" ${SYSTEMD_ANALYZE} security --offline=true --no-pager ${unit})
  string(REGEX MATCH "Overall exposure level for [^:]*: ([0-9]+\\.[0-9]+)" found "${step_output}")
  if(NOT found)
    message(FATAL_ERROR "no exposure level for ${name}:\n${step_output}")
  endif()
  set(level ${CMAKE_MATCH_1})
  if(NOT level LESS MAX_EXPOSURE)
    message(FATAL_ERROR "${name} scores ${level}, at or above ${MAX_EXPOSURE}:\n${step_output}")
  endif()
  message(STATUS "${name}: ${level}")
endforeach()
