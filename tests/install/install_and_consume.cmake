# Run by ctest with cmake -P; the -D values come from tests/install/CMakeLists.txt.
cmake_minimum_required(VERSION 3.16)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
unset(ENV{DESTDIR})

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

# 1. Install.
step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REPLACE "." ";" version_parts ${VERSION})
list(GET version_parts 0 major)
set(lib lib${OUTPUT_NAME}.so)
expect_file(${prefix}/${LIBDIR}/${lib}.${VERSION})
expect_link(${prefix}/${LIBDIR}/${lib}.${major} ${lib}.${VERSION})
expect_link(${prefix}/${LIBDIR}/${lib} ${lib}.${major})
set(includedir ${INCLUDEDIR})
if(HEADER_SUBDIR)
  string(APPEND includedir /${HEADER_SUBDIR})
endif()
expect_file(${prefix}/${includedir}/tavkon.h)
foreach(doc ${DOCS})
  expect_file(${prefix}/${doc})
endforeach()
set(cmakedir ${prefix}/${LIBDIR}/cmake/${PACKAGE_NAME})
foreach(file Config ConfigVersion Targets)
  expect_file(${cmakedir}/${PACKAGE_NAME}${file}.cmake)
endforeach()
expect_file(${prefix}/${LIBDIR}/pkgconfig/${PC_NAME}.pc)
foreach(tool ${TOOLS})
  expect_file(${prefix}/${BINDIR}/${tool})
  expect_file(${prefix}/${MANDIR}/man1/${tool}.1)
endforeach()
if("tavkon-gateway" IN_LIST TOOLS)
  set(unit ${prefix}/lib/systemd/system/tavkon-gateway@.service)
  expect_file(${unit})
  # The guide the unit names is installed (the unit was written for the
  # configured prefix, the install went elsewhere).
  unit_documentation_files(${unit} guides)
  foreach(guide ${guides})
    file(RELATIVE_PATH guide ${CONFIGURED_PREFIX} ${guide})
    expect_file(${prefix}/${guide})
  endforeach()
endif()
if("tavkon-modbus" IN_LIST TOOLS)
  expect_file(${prefix}/lib/systemd/system/tavkon-modbus@.service)
endif()

# Flags the library was built with reach every consumer build.
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINK_FLAGS}")
# The environment's prefix path: a toolchain file may set the variable.
set(ENV{CMAKE_PREFIX_PATH} ${prefix})
consumer_configure_args()

# 2. A consumer through find_package.
build_find_package_consumer("find_package" ${WORK_DIR}/consumer ${cmakedir})

# 3. The same consumer through pkg-config, with a plain compiler call.
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} "${PKG_CONFIG_LIBDIR}")
endif()
build_pkg_config_consumer("pkg-config" ${WORK_DIR}/consumer-pkg-config ${prefix}/${LIBDIR}/pkgconfig ${prefix}/${LIBDIR})
# The file names the prefix installed into, not one computed from its place.
step("pkg-config --variable=prefix" ${PKG_CONFIG} --variable=prefix ${PC_NAME})
string(STRIP "${step_output}" pc_prefix)
if(NOT pc_prefix STREQUAL prefix)
  message(FATAL_ERROR "${PC_NAME}.pc has prefix ${pc_prefix}, installed into ${prefix}")
endif()

# 4. The example host, built as a new user builds it.
step("configure example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example ${consumer_configure_args})
step("build example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example -j 4)
step("run example" ${WORK_DIR}/example/minimal_host)
expect_output("${step_output}"
  "once-read 2/0 done (context 7)"
  "register 0 = 0x0013"
  "register 2 = 0x0021"
  "register 4 = 0x00C8"
  "register 20 = 0x1234")

# 5. The installed polling host finds the installed library beside it.
if("tavkon-poll" IN_LIST TOOLS)
  step("run installed tavkon-poll" ${prefix}/${BINDIR}/tavkon-poll --simulate --count 1 --interval 10)
endif()
