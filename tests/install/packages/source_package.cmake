# Run by ctest with cmake -P; the -D values come from CMakeLists.txt beside
# this file. Checks the source package ./dev dist made in DIST_DIR: a second
# run of cmake/make-dist.sh gives the same bytes; the orig tarball holds the
# committed files, debian/ aside, each owned by 0:0 and dated at the
# changelog's entry; lintian, pedantic, finds nothing in it.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(orig tavkon_${VERSION}.orig.tar.xz)
set(dsc tavkon_${DEB_VERSION}.dsc)
set(source_files ${orig} tavkon_${DEB_VERSION}.debian.tar.xz ${dsc})
foreach(name ${source_files})
  expect_file(${DIST_DIR}/${name})
endforeach()

# 1. Made again, elsewhere.
step("make-dist again" ${SOURCE_DIR}/cmake/make-dist.sh ${SOURCE_DIR} ${WORK_DIR}/again)
foreach(name ${source_files})
  file(SHA256 ${WORK_DIR}/again/${name} again)
  file(SHA256 ${DIST_DIR}/${name} first)
  if(NOT again STREQUAL first)
    message(FATAL_ERROR "made twice, ${name} differs")
  endif()
endforeach()
message(STATUS "the source package made twice, the same to the byte")

# 2. The orig tarball: the committed files but debian/, under tavkon-VERSION/.
step("list the committed files" git -C ${SOURCE_DIR} ls-tree -r --name-only HEAD)
string(REPLACE "\n" ";" committed "${step_output}")
list(FILTER committed EXCLUDE REGEX "^(debian/|$)")
list(TRANSFORM committed PREPEND tavkon-${VERSION}/)
list(SORT committed)
step("list the orig tarball" tar --list --verbose --numeric-owner --full-time --file ${DIST_DIR}/${orig})
string(REPLACE "\n" ";" entries "${step_output}")
list(FILTER entries EXCLUDE REGEX "^$")
execute_process(COMMAND dpkg-parsechangelog -l ${SOURCE_DIR}/debian/changelog -STimestamp
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S" UTC)
set(listed "")
foreach(entry ${entries})
  if(NOT entry MATCHES "^[-dl][rwx-]+ 0/0 +[0-9]+ ${date} (tavkon-${VERSION}/.*)$")
    message(FATAL_ERROR "not owned by 0/0 and dated ${date}: ${entry}")
  endif()
  set(path ${CMAKE_MATCH_1})
  if(NOT path MATCHES "/$")
    list(APPEND listed "${path}")
  endif()
endforeach()
list(SORT listed)
if(NOT listed STREQUAL committed)
  list(REMOVE_ITEM listed ${committed})
  message(FATAL_ERROR "the orig tarball is not the committed tree without debian/; extra or missing: ${listed}")
endif()
list(LENGTH listed count)
message(STATUS "the orig tarball: the ${count} committed files outside debian/")

# 3. Lintian on the source package, as on the binaries.
find_program(found_lintian lintian REQUIRED)
execute_process(COMMAND ${found_lintian} --pedantic --fail-on error,warning,info,pedantic
    --suppress-tags initial-upload-closes-no-bugs --tag-display-limit 0 --display-info ${DIST_DIR}/${dsc}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian:\n${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian reported tags on the source package (${status})")
endif()
