# open62541 1.5, the OPC UA stack under tavkon-opcua: an installed one
# (find_package), else one built once from the source TAVKON_OPEN62541_SOURCE
# names (its release tarball or an unpacked folder; a cache variable, also
# read from the environment) into a cache prefix outside the build tree,
# keyed by its inputs and moved into place only once complete, so that an
# interrupted build is never taken for a finished one.
# Sets TAVKON_OPEN62541_FOUND and, when found, the target open62541::open62541.
set(TAVKON_OPEN62541_FOUND OFF)

set(TAVKON_OPEN62541_SOURCE "" CACHE STRING
  "open62541 1.5 source (release tarball or folder) to build tavkon-opcua's stack from")
if(NOT TAVKON_OPEN62541_SOURCE AND NOT "$ENV{TAVKON_OPEN62541_SOURCE}" STREQUAL "")
  set(TAVKON_OPEN62541_SOURCE "$ENV{TAVKON_OPEN62541_SOURCE}" CACHE STRING
    "open62541 1.5 source (release tarball or folder) to build tavkon-opcua's stack from" FORCE)
endif()

# Included by the tools and their tests: built (or found) once per configure.
get_property(tavkon_o6_done GLOBAL PROPERTY TAVKON_OPEN62541_PREFIX_FOUND)
if(tavkon_o6_done)
  find_package(open62541 1.5 CONFIG PATHS "${tavkon_o6_done}" NO_DEFAULT_PATH)
  if(open62541_FOUND AND TARGET open62541::open62541)
    set(TAVKON_OPEN62541_FOUND ON)
  endif()
  return()
endif()

# A system's own open62541 first, unless a source is named.
if(NOT TAVKON_OPEN62541_SOURCE)
  find_package(open62541 1.5 QUIET CONFIG)
  if(open62541_FOUND AND TARGET open62541::open62541)
    set(TAVKON_OPEN62541_FOUND ON)
    set_property(GLOBAL PROPERTY TAVKON_OPEN62541_PREFIX_FOUND "${open62541_DIR}")
  endif()
  return()
endif()

get_filename_component(tavkon_o6_source "${TAVKON_OPEN62541_SOURCE}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
if(NOT EXISTS "${tavkon_o6_source}")
  message(WARNING "TAVKON_OPEN62541_SOURCE names nothing: ${tavkon_o6_source}")
  return()
endif()

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(tavkon_o6_triple ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(tavkon_o6_triple ${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME})
  string(TOLOWER ${tavkon_o6_triple} tavkon_o6_triple)
endif()
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(tavkon_o6_cache "$ENV{XDG_CACHE_HOME}/tavkon")
else()
  set(tavkon_o6_cache "$ENV{HOME}/.cache/tavkon")
endif()
set(TAVKON_OPEN62541_PREFIX "${tavkon_o6_cache}/open62541-1.5.7-${tavkon_o6_triple}" CACHE PATH
  "Where open62541 is built into from TAVKON_OPEN62541_SOURCE")

# The stack's own build settings: the reduced namespace zero (the full one
# needs the nodeset submodule the release archive lacks) and OpenSSL for the
# encrypted endpoints.
set(tavkon_o6_options
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DUA_NAMESPACE_ZERO=REDUCED
  -DUA_ENABLE_ENCRYPTION=OPENSSL
  -DUA_ENABLE_SUBSCRIPTIONS=ON
  -DUA_BUILD_EXAMPLES=OFF
  -DUA_BUILD_UNIT_TESTS=OFF
  -DUA_ENABLE_AMALGAMATION=OFF
  -DUA_FORCE_WERROR=OFF)

# The key: the source's content, the compiler, the options and this file.
if(IS_DIRECTORY "${tavkon_o6_source}")
  file(GLOB_RECURSE tavkon_o6_files RELATIVE "${tavkon_o6_source}" "${tavkon_o6_source}/*")
  list(SORT tavkon_o6_files)
  set(tavkon_o6_digests "")
  foreach(f ${tavkon_o6_files})
    file(SHA256 "${tavkon_o6_source}/${f}" d)
    string(APPEND tavkon_o6_digests "${f} ${d}\n")
  endforeach()
  string(SHA256 tavkon_o6_source_key "${tavkon_o6_digests}")
else()
  file(SHA256 "${tavkon_o6_source}" tavkon_o6_source_key)
endif()
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" tavkon_o6_self)
# The nested build takes CFLAGS and LDFLAGS from the environment, as a
# package build sets them (hardening, the file prefix map): they are inputs too.
string(SHA256 tavkon_o6_key
  "open62541 1.5.7 ${tavkon_o6_triple}\nsource ${tavkon_o6_source_key}\nc ${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION}\noptions ${tavkon_o6_options}\ncflags $ENV{CFLAGS}\nldflags $ENV{LDFLAGS}\nmodule ${tavkon_o6_self}\n")

set(tavkon_o6_prefix "${TAVKON_OPEN62541_PREFIX}")
get_filename_component(tavkon_o6_parent "${tavkon_o6_prefix}" DIRECTORY)
file(MAKE_DIRECTORY "${tavkon_o6_parent}")
# One build at a time per prefix; a second configure finds the first one's result.
file(LOCK "${tavkon_o6_prefix}.lock" GUARD FILE TIMEOUT 1800 RESULT_VARIABLE tavkon_o6_locked)

set(tavkon_o6_have "")
if(EXISTS "${tavkon_o6_prefix}/.tavkon-key")
  file(READ "${tavkon_o6_prefix}/.tavkon-key" tavkon_o6_have)
  string(STRIP "${tavkon_o6_have}" tavkon_o6_have)
endif()
if(tavkon_o6_have STREQUAL tavkon_o6_key)
  message(STATUS "open62541: cached in ${tavkon_o6_prefix}")
else()
  message(STATUS "open62541: building 1.5.7 from ${tavkon_o6_source} into ${tavkon_o6_prefix}")
  set(work "${tavkon_o6_prefix}.work")
  set(stage "${tavkon_o6_prefix}.stage")
  file(REMOVE_RECURSE "${work}" "${stage}")
  file(MAKE_DIRECTORY "${work}")
  if(IS_DIRECTORY "${tavkon_o6_source}")
    set(src "${tavkon_o6_source}")
  else()
    file(ARCHIVE_EXTRACT INPUT "${tavkon_o6_source}" DESTINATION "${work}/src")
    file(GLOB src LIST_DIRECTORIES true "${work}/src/*")
    list(LENGTH src n)
    if(NOT n EQUAL 1 OR NOT EXISTS "${src}/CMakeLists.txt")
      message(FATAL_ERROR "open62541: ${tavkon_o6_source} does not hold one source folder")
    endif()
  endif()
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs EQUAL 0)
    set(jobs 2)
  elseif(jobs GREATER 8)
    set(jobs 8)
  endif()
  set(log "${work}/build.log")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${src}" -B "${work}/build" -G "${CMAKE_GENERATOR}"
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} ${tavkon_o6_options} -DCMAKE_INSTALL_PREFIX=${tavkon_o6_prefix}
    OUTPUT_FILE "${log}" ERROR_FILE "${log}.err" RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${work}/build" -j ${jobs}
      OUTPUT_FILE "${log}.build" ERROR_FILE "${log}.build.err" RESULT_VARIABLE rc)
  endif()
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR= ${CMAKE_COMMAND} --install "${work}/build" --prefix "${stage}"
      OUTPUT_QUIET ERROR_FILE "${log}.install.err" RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(WARNING "open62541: the build failed (logs in ${work}); tavkon-opcua is not built")
    return()
  endif()
  file(WRITE "${stage}/.tavkon-key" "${tavkon_o6_key}\n")
  file(REMOVE_RECURSE "${tavkon_o6_prefix}")
  file(RENAME "${stage}" "${tavkon_o6_prefix}")
  file(REMOVE_RECURSE "${work}")
  message(STATUS "open62541: built into ${tavkon_o6_prefix}")
endif()
file(LOCK "${tavkon_o6_prefix}.lock" RELEASE)

find_package(open62541 1.5 CONFIG PATHS "${tavkon_o6_prefix}" NO_DEFAULT_PATH)
if(open62541_FOUND AND TARGET open62541::open62541)
  set(TAVKON_OPEN62541_FOUND ON)
  set_property(GLOBAL PROPERTY TAVKON_OPEN62541_PREFIX_FOUND "${tavkon_o6_prefix}")
endif()
