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
expect_file(${prefix}/${LIBDIR}/libTavkon.so.${VERSION})
expect_link(${prefix}/${LIBDIR}/libTavkon.so.${major} libTavkon.so.${VERSION})
expect_link(${prefix}/${LIBDIR}/libTavkon.so libTavkon.so.${major})
expect_file(${prefix}/${INCLUDEDIR}/tavkon.h)
foreach(doc ${DOCS})
  expect_file(${prefix}/${doc})
endforeach()
expect_file(${prefix}/${LIBDIR}/cmake/Tavkon/TavkonConfig.cmake)
expect_file(${prefix}/${LIBDIR}/cmake/Tavkon/TavkonConfigVersion.cmake)
expect_file(${prefix}/${LIBDIR}/cmake/Tavkon/TavkonTargets.cmake)
expect_file(${prefix}/${LIBDIR}/pkgconfig/tavkon.pc)
foreach(tool ${TOOLS})
  expect_file(${prefix}/${BINDIR}/${tool})
  expect_file(${prefix}/${MANDIR}/man1/${tool}.1)
endforeach()
if("tavkon-gateway" IN_LIST TOOLS)
  expect_file(${prefix}/lib/systemd/system/tavkon-gateway@.service)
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
build_find_package_consumer("find_package" ${WORK_DIR}/consumer ${prefix}/${LIBDIR}/cmake/Tavkon)

# 3. The same consumer through pkg-config, with a plain compiler call.
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} "${PKG_CONFIG_LIBDIR}")
endif()
build_pkg_config_consumer("pkg-config" ${WORK_DIR}/consumer-pkg-config ${prefix}/${LIBDIR}/pkgconfig ${prefix}/${LIBDIR})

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
