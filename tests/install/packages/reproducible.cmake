# Run by ctest with cmake -P; the -D values come from CMakeLists.txt beside
# this file. Unpacks the source package of ./dev dist in another folder and
# builds it there as a maintainer does, with plain dpkg-buildpackage (source
# and binaries), and compares every .deb with the one ./dev package made and
# the source package with ./dev dist's, byte for byte; checks that no file in
# the packages is dated after the changelog's entry (SOURCE_DATE_EPOCH); then
# builds the source package again in the same tree, after the binaries, as a
# second build in one tree does.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../steps.cmake)

set(elsewhere ${WORK_DIR}/elsewhere)
set(tree ${elsewhere}/tavkon-${VERSION})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${elsewhere})
set(orig tavkon_${VERSION}.orig.tar.xz)
set(source_files ${orig} tavkon_${DEB_VERSION}.debian.tar.xz tavkon_${DEB_VERSION}.dsc)
step("dpkg-source -x" dpkg-source -x ${DIST_DIR}/tavkon_${DEB_VERSION}.dsc ${tree})
file(COPY ${DIST_DIR}/${orig} DESTINATION ${elsewhere})

function(build_in_tree name)
  execute_process(COMMAND dpkg-buildpackage -us -uc ${PROFILES} ${ARGN} WORKING_DIRECTORY ${tree}
    RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/${name}.log ERROR_FILE ${WORK_DIR}/${name}.log)
  if(NOT status EQUAL 0)
    file(READ ${WORK_DIR}/${name}.log log)
    message(FATAL_ERROR "dpkg-buildpackage -us -uc ${PROFILES} ${ARGN} failed (${status}):\n${log}")
  endif()
  message(STATUS "dpkg-buildpackage -us -uc ${ARGN}: ok")
endfunction()

function(expect_same_source when)
  foreach(name ${source_files})
    file(SHA256 ${elsewhere}/${name} again)
    file(SHA256 ${DIST_DIR}/${name} first)
    if(NOT again STREQUAL first)
      message(FATAL_ERROR "${when}: ${name} differs from the one of ./dev dist")
    endif()
  endforeach()
endfunction()

# The options ./dev package builds with; the tests are run by ./dev test.
set(ENV{DEB_BUILD_OPTIONS} "nocheck parallel=${JOBS}")
build_in_tree(build)
expect_same_source("dpkg-buildpackage")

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

# Its clean must leave nothing of the build behind for dpkg-source to see.
foreach(name ${source_files})
  file(REMOVE ${elsewhere}/${name})
endforeach()
file(COPY ${DIST_DIR}/${orig} DESTINATION ${elsewhere})
build_in_tree(source-again -S)
expect_same_source("dpkg-buildpackage -S after the build")
message(STATUS "the source package, built three times, the same to the byte")
