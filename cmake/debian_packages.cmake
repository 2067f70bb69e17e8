# The Debian packages, made by cpack's DEB generator from the install rules:
# libtavkon1 (component Runtime), libtavkon-dev (Development) and tavkon-tools
# (every other component, so whatever the tools install lands there).
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "The Debian packages need CMake 3.20 or newer (Debian 12 has 3.25)")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian layout needs -DCMAKE_INSTALL_PREFIX=/usr (the library folder and "
    "the tools' search path for the driver follow from it), not ${CMAKE_INSTALL_PREFIX}")
endif()

set(TAVKON_PACKAGE_CONTACT "Tavkon developers <packages@tavkon.invalid>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
set(TAVKON_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the packages (the part after the hyphen)")
set(tavkon_deb_version ${PROJECT_VERSION}-${TAVKON_DEBIAN_RELEASE})
set(tavkon_deb_packages libtavkon1 libtavkon-dev)
set(tavkon_deb_components Runtime Development)
if(TARGET tavkon-sim OR TARGET tavkon-poll)
  list(APPEND tavkon_deb_packages tavkon-tools)
  list(APPEND tavkon_deb_components Tools)
endif()

# The architecture the binaries are built for, which is not always the
# machine's (the i386 toolchain on an amd64 machine).
find_program(TAVKON_DPKG_ARCHITECTURE dpkg-architecture)
if(TAVKON_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${TAVKON_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE tavkon_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT tavkon_deb_arch)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE tavkon_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The Debian changelog every package carries; its date is SOURCE_DATE_EPOCH
# when that is set (./dev package sets the last commit's), the time otherwise.
string(TIMESTAMP tavkon_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(tavkon_deb_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${tavkon_deb_dir}/changelog.Debian
  "tavkon (${tavkon_deb_version}) unstable; urgency=medium\n\n"
  "  * Packages of Tavkon ${PROJECT_VERSION}.\n\n"
  " -- ${TAVKON_PACKAGE_CONTACT}  ${tavkon_deb_date}\n")
find_program(TAVKON_GZIP gzip REQUIRED)
execute_process(COMMAND ${TAVKON_GZIP} -9nf changelog.Debian WORKING_DIRECTORY ${tavkon_deb_dir}
  RESULT_VARIABLE tavkon_gzip_status)
if(NOT tavkon_gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
file(WRITE ${tavkon_deb_dir}/triggers "activate-noawait ldconfig\n")

# Each package's own doc folder: the license as `copyright`, the changelog,
# the README; the developer docs with the headers, the tools' with the tools.
foreach(package component IN ZIP_LISTS tavkon_deb_packages tavkon_deb_components)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${component})
  install(FILES ${tavkon_deb_dir}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${docdir} COMPONENT ${component})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtavkon-dev/docs COMPONENT Development)
if("Tools" IN_LIST tavkon_deb_components)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/tools.md ${PROJECT_SOURCE_DIR}/docs/gateway.md ${PROJECT_SOURCE_DIR}/docs/modbus.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavkon-tools/docs COMPONENT Tools)
endif()

# One package per group; the tools' group takes every component the library's
# two do not, including "Unspecified" for install() calls that name none.
get_cmake_property(tavkon_all_components COMPONENTS)
set(CPACK_COMPONENTS_ALL ${tavkon_all_components})
foreach(component ${tavkon_all_components})
  string(TOUPPER ${component} upper)
  if(component STREQUAL "Runtime")
    set(CPACK_COMPONENT_${upper}_GROUP lib)
  elseif(component STREQUAL "Development")
    set(CPACK_COMPONENT_${upper}_GROUP dev)
  else()
    set(CPACK_COMPONENT_${upper}_GROUP tools)
  endif()
endforeach()
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME tavkon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVKON_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVKON_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE tavkon)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${tavkon_deb_arch})
# Depends from the binaries' own needs (dpkg-shlibdeps), the library's shlibs
# file for programs built against it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# A tool linked against the library finds it in the build, not yet installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtavkon1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# Debian wants the loader's cache refreshed through the ldconfig trigger (cpack
# also writes maintainer scripts that call ldconfig; lintian warns of those).
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${tavkon_deb_dir}/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "driver library for a family of programmable controllers
Tavkon encodes the request frames of the controllers' serial protocol (an
ASCII-hex and a binary variant), judges and decodes the replies, keeps a
100-register image of the controller and schedules cyclic reads, one-shot
reads and writes with retries. It owns no port and does no I/O: the host
program drives it through exported C functions and does the sending itself.
.
This package contains the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavkon-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtavkon1 (= ${tavkon_deb_version}), qtbase5-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "driver library for a family of programmable controllers - development files
Tavkon encodes the request frames of the controllers' serial protocol, judges
and decodes the replies and keeps a register image of the controller; the host
program drives it through exported C functions.
.
This package contains the header, the CMake package (find_package(Tavkon)),
the pkg-config file and the host guide, protocol and entry point reference.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tavkon-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# tavkon-poll loads the library at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtavkon1 (= ${tavkon_deb_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "simulator, command-line host, MQTT gateway and Modbus TCP server for Tavkon
tavkon-sim answers like a controller of the family Tavkon drives, on a
pseudo-terminal, a serial port or TCP, with faults on request. tavkon-poll is
a command-line host: it loads the driver and polls a real serial port, a
serial-over-TCP converter or the simulator, and prints the registers.
tavkon-gateway polls a line the same way and publishes the registers to an
MQTT broker, taking writes from it; a systemd unit runs one per line.
tavkon-modbus serves a line's controllers to Modbus TCP clients (SCADA,
HMIs), reads from what it polled, writes through the driver; a systemd unit
runs one per line too.")

include(CPack)

# Checks the packages cpack made: lintian, their contents and dependencies,
# and consumers built against them unpacked into a throw-away root.
enable_testing()
find_program(TAVKON_PKG_CONFIG NAMES pkg-config pkgconf)
set(tavkon_deb_tools "")
foreach(tool tavkon-sim tavkon-poll tavkon-modbus)
  if(TARGET ${tool})
    list(APPEND tavkon_deb_tools ${tool})
  endif()
endforeach()
add_test(NAME tavkon_debian_packages
  COMMAND ${CMAKE_COMMAND}
    -DPACKAGE_DIR=${CPACK_PACKAGE_DIRECTORY}
    -DWORK_DIR=${PROJECT_BINARY_DIR}/package-check
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DVERSION=${PROJECT_VERSION}
    -DDEB_VERSION=${tavkon_deb_version}
    "-DPACKAGES=${tavkon_deb_packages}"
    -DARCH=${tavkon_deb_arch}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    "-DTOOLS=${tavkon_deb_tools}"
    -DGENERATOR=${CMAKE_GENERATOR}
    -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCXX=${CMAKE_CXX_COMPILER}
    -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
    -DQT5_DIR=${Qt5_DIR}
    -DPKG_CONFIG=${TAVKON_PKG_CONFIG}
    -P ${PROJECT_SOURCE_DIR}/tests/install/check_packages.cmake)
set_tests_properties(tavkon_debian_packages PROPERTIES TIMEOUT 600 LABELS install)
add_test(NAME tavkon_debian_man_pages
  COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${PROJECT_BINARY_DIR}/man-page-check
    -DSTAGING_SCRIPT=${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake
    -P ${PROJECT_SOURCE_DIR}/tests/install/man_page_staging.cmake)
set_tests_properties(tavkon_debian_man_pages PROPERTIES TIMEOUT 60 LABELS install)
