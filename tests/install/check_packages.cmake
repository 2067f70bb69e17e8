# Run by ctest with cmake -P in a build configured for the Debian packages;
# the -D values come from cmake/debian_packages.cmake. Checks the .deb files
# cpack made: lintian, their fields and contents, then unpacks them into
# throw-away roots and builds and runs consumers against them.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)
set(CONSUMER_DIR ${CMAKE_CURRENT_LIST_DIR}/consumer)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(program dpkg-deb lintian apt-get)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message(FATAL_ERROR "${program} is missing (apt-get install dpkg-dev lintian)")
  endif()
endforeach()
string(REPLACE "." ";" version_parts ${VERSION})
list(GET version_parts 0 major)
set(libdir usr/${LIBDIR})

# 1. One file per package, named as Debian names them.
set(debs "")
foreach(package ${PACKAGES})
  set(deb ${PACKAGE_DIR}/${package}_${DEB_VERSION}_${ARCH}.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "${deb} is missing: make the packages first (cpack in the build folder, or ./dev package)")
  endif()
  set(deb_${package} ${deb})
  list(APPEND debs ${deb})
endforeach()

# 2. Control fields. Depends must name these packages; dpkg-shlibdeps adds
# the C and C++ runtimes beside them.
function(expect_field package field expected)
  step("${package}: field ${field}" ${found_dpkg-deb} --field ${deb_${package}} ${field})
  string(STRIP "${step_output}" value)
  if(NOT value STREQUAL expected)
    message(FATAL_ERROR "${package}: ${field} is '${value}', expected '${expected}'")
  endif()
endfunction()
function(expect_depends package)
  step("${package}: field Depends" ${found_dpkg-deb} --field ${deb_${package}} Depends)
  string(STRIP "${step_output}" depends)
  string(REPLACE ", " ";" entries "${depends}")
  foreach(wanted ${ARGN})
    set(found OFF)
    # A bare name matches the package at any version.
    foreach(entry ${entries})
      string(REGEX REPLACE " \\(.*$" "" entry_name "${entry}")
      if(entry STREQUAL wanted OR entry_name STREQUAL wanted)
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${package}: Depends lacks ${wanted}: ${depends}")
    endif()
  endforeach()
endfunction()
foreach(package ${PACKAGES})
  expect_field(${package} Package ${package})
  expect_field(${package} Version ${DEB_VERSION})
  expect_field(${package} Architecture ${ARCH})
endforeach()
expect_depends(libtavkon1 libqt5core5a libc6 libstdc++6)
expect_depends(libtavkon-dev "libtavkon1 (= ${DEB_VERSION})" qtbase5-dev)
if(TOOLS)
  expect_depends(tavkon-tools "libtavkon1 (= ${DEB_VERSION})" libqt5core5a libqt5serialport5)
endif()
# Programs linked against the library depend on the runtime package through
# its shlibs file; the loader's cache is refreshed through the trigger.
step("libtavkon1: shlibs" ${found_dpkg-deb} --info ${deb_libtavkon1} shlibs)
expect_output("${step_output}" "libTavkon ${major} libtavkon1 (>= ${DEB_VERSION})")
step("libtavkon1: triggers" ${found_dpkg-deb} --info ${deb_libtavkon1} triggers)
expect_output("${step_output}" "activate-noawait ldconfig")

# 3. Lintian, Debian's checker: no errors. Its warnings are shown.
execute_process(COMMAND ${found_lintian} --fail-on error --tag-display-limit 0 --display-info ${debs}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "lintian:\n${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian found errors (${status})")
endif()

# 4. Their dependencies can be met here, with each other's versions.
step("apt-get --simulate install" ${found_apt-get} --simulate -o Debug::NoLocking=1 install ${debs})
expect_output("${step_output}" "Inst libtavkon1")

# 5. Contents, package by package; no file in two packages (dpkg would
# refuse the second).
set(all_files "")
foreach(package ${PACKAGES})
  set(tree ${WORK_DIR}/contents/${package})
  file(MAKE_DIRECTORY ${tree})
  step("${package}: unpack" ${found_dpkg-deb} --extract ${deb_${package}} ${tree})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  foreach(file ${files})
    if(file IN_LIST all_files)
      message(FATAL_ERROR "${file} is in more than one package")
    endif()
    if(file MATCHES "^usr/share/man/" AND NOT file MATCHES "\\.gz$")
      message(FATAL_ERROR "${package}: manual page ${file} is not compressed")
    endif()
  endforeach()
  list(APPEND all_files ${files})
  foreach(doc copyright changelog.Debian.gz README.md)
    expect_file(${tree}/usr/share/doc/${package}/${doc})
  endforeach()
endforeach()
set(tree ${WORK_DIR}/contents/libtavkon1)
expect_file(${tree}/${libdir}/libTavkon.so.${VERSION})
expect_link(${tree}/${libdir}/libTavkon.so.${major} libTavkon.so.${VERSION})
if(EXISTS ${tree}/${libdir}/libTavkon.so)
  message(FATAL_ERROR "libtavkon1 holds the development link libTavkon.so")
endif()
set(tree ${WORK_DIR}/contents/libtavkon-dev)
expect_link(${tree}/${libdir}/libTavkon.so libTavkon.so.${major})
foreach(file usr/include/tavkon.h ${libdir}/cmake/Tavkon/TavkonConfig.cmake
             ${libdir}/cmake/Tavkon/TavkonConfigVersion.cmake ${libdir}/cmake/Tavkon/TavkonTargets.cmake
             ${libdir}/pkgconfig/tavkon.pc usr/share/doc/libtavkon-dev/docs/host-guide.md)
  expect_file(${tree}/${file})
endforeach()
foreach(tool ${TOOLS})
  expect_file(${WORK_DIR}/contents/tavkon-tools/usr/bin/${tool})
endforeach()

# 6. All packages in one root: consumers through find_package and pkg-config.
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})
foreach(deb ${debs})
  step("unpack into the root" ${found_dpkg-deb} --extract ${deb} ${root})
endforeach()
set(ENV{CMAKE_PREFIX_PATH} ${root}/usr)
build_find_package_consumer("packages, find_package" ${WORK_DIR}/consumer ${root}/${libdir}/cmake/Tavkon
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
build_pkg_config_consumer("packages, pkg-config" ${WORK_DIR}/consumer-pkg-config ${root}/${libdir}/pkgconfig
  ${root}/${libdir})

# 7. The tools with the runtime package alone, as a user who wants only the
# programs has them: tavkon-poll finds the library without the -dev link.
if(TOOLS)
  set(root ${WORK_DIR}/tools-root)
  file(MAKE_DIRECTORY ${root})
  foreach(deb ${deb_libtavkon1} ${deb_tavkon-tools})
    step("unpack into the tools' root" ${found_dpkg-deb} --extract ${deb} ${root})
  endforeach()
  if("tavkon-poll" IN_LIST TOOLS)
    step("run packaged tavkon-poll" ${root}/usr/bin/tavkon-poll --simulate --count 1 --interval 10)
    expect_output("${step_output}" "cycle 1 " "given up 0")
  endif()
  if("tavkon-sim" IN_LIST TOOLS)
    step("run packaged tavkon-sim --help" ${root}/usr/bin/tavkon-sim --help)
    expect_output("${step_output}" "Usage:")
  endif()
endif()
