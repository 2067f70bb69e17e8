# Run by ctest with cmake -P; the -D values come from CMakeLists.txt beside
# this file. Builds the packages again with plain dpkg-buildpackage, from a
# fresh copy of the sources in another folder, and compares every .deb with
# the one ./dev package made, byte for byte; and checks that no file in them
# is dated after the changelog's entry (SOURCE_DATE_EPOCH).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../steps.cmake)
include(${SOURCE_DIR}/cmake/copy_sources.cmake)

set(tree ${WORK_DIR}/elsewhere/tavkon-${VERSION})
file(REMOVE_RECURSE ${WORK_DIR})
tavkon_copy_sources(${SOURCE_DIR} ${tree})
# The options ./dev package builds with; the tests are run by ./dev test.
set(ENV{DEB_BUILD_OPTIONS} "nocheck parallel=${JOBS}")
execute_process(COMMAND dpkg-buildpackage -us -uc -b WORKING_DIRECTORY ${tree}
  RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/build.log ERROR_FILE ${WORK_DIR}/build.log)
if(NOT status EQUAL 0)
  file(READ ${WORK_DIR}/build.log log)
  message(FATAL_ERROR "dpkg-buildpackage failed (${status}):\n${log}")
endif()
message(STATUS "dpkg-buildpackage: ok")

execute_process(COMMAND dpkg-parsechangelog -l ${SOURCE_DIR}/debian/changelog -STimestamp
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB rebuilt ${WORK_DIR}/elsewhere/*_${ARCH}.deb)
list(LENGTH rebuilt count)
if(count LESS 5)
  message(FATAL_ERROR "the second build made ${count} packages: ${rebuilt}")
endif()
set(differ "")
foreach(deb ${rebuilt})
  get_filename_component(name ${deb} NAME)
  expect_file(${PACKAGE_DIR}/${name})
  file(SHA256 ${deb} again)
  file(SHA256 ${PACKAGE_DIR}/${name} first)
  if(NOT again STREQUAL first)
    list(APPEND differ ${name})
  endif()
  # Every file's time is clamped to the changelog's.
  set(contents ${WORK_DIR}/contents/${name})
  file(MAKE_DIRECTORY ${contents})
  step("unpack ${name}" dpkg-deb --extract ${deb} ${contents})
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${contents}/*)
  foreach(file ${files})
    if(NOT IS_SYMLINK ${file})
      file(TIMESTAMP ${file} mtime "%s" UTC)
      if(mtime GREATER epoch)
        message(FATAL_ERROR "${name}: ${file} is dated ${mtime}, after SOURCE_DATE_EPOCH ${epoch}")
      endif()
    endif()
  endforeach()
endforeach()
if(differ)
  message(FATAL_ERROR "built twice, these packages differ: ${differ}")
endif()
message(STATUS "${count} packages built twice, the same to the byte")
