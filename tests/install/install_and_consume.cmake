# Run by ctest with cmake -P; the -D values come from tests/install/CMakeLists.txt.
cmake_minimum_required(VERSION 3.16)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
unset(ENV{DESTDIR})

# Runs a command; on failure shows its output and stops the test.
function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
  message(STATUS "${name}: ok")
endfunction()

function(expect_file path)
  if(NOT EXISTS ${prefix}/${path} OR IS_DIRECTORY ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(expect_link path target)
  if(NOT IS_SYMLINK ${prefix}/${path})
    message(FATAL_ERROR "${path} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${prefix}/${path} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${path} points to ${points_to}, expected ${target}")
  endif()
endfunction()

function(expect_output text)
  foreach(pattern ${ARGN})
    string(FIND "${text}" "${pattern}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing in the output: ${pattern}\n--- output ---\n${text}")
    endif()
  endforeach()
endfunction()

# 1. Install.
step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REPLACE "." ";" version_parts ${VERSION})
list(GET version_parts 0 major)
expect_file(${LIBDIR}/libTavkon.so.${VERSION})
expect_link(${LIBDIR}/libTavkon.so.${major} libTavkon.so.${VERSION})
expect_link(${LIBDIR}/libTavkon.so libTavkon.so.${major})
expect_file(${INCLUDEDIR}/tavkon.h)
expect_file(${DOCDIR}/LICENSE)
expect_file(${LIBDIR}/cmake/Tavkon/TavkonConfig.cmake)
expect_file(${LIBDIR}/cmake/Tavkon/TavkonConfigVersion.cmake)
expect_file(${LIBDIR}/cmake/Tavkon/TavkonTargets.cmake)
expect_file(${LIBDIR}/pkgconfig/tavkon.pc)
foreach(tool ${TOOLS})
  expect_file(${BINDIR}/${tool})
  expect_file(${MANDIR}/man1/${tool}.1)
endforeach()
if("tavkon-gateway" IN_LIST TOOLS)
  expect_file(lib/systemd/system/tavkon-gateway@.service)
  expect_file(${DOCDIR}/gateway.md)
endif()

# Flags the library was built with reach every consumer build.
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINK_FLAGS}")
# The environment's prefix path: a toolchain file may set the variable.
set(ENV{CMAKE_PREFIX_PATH} ${prefix})
set(configure_args -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND configure_args -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(QT5_DIR)
  list(APPEND configure_args -DQt5_DIR=${QT5_DIR})
endif()

# 2. A consumer through find_package.
step("configure consumer (find_package)" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer ${configure_args})
step("build consumer (find_package)" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer -j 4)
step("run consumer (find_package)" ${WORK_DIR}/consumer/tavkon_consumer)
expect_output("${step_output}" "consumer: installed library works")

# 3. The same consumer through pkg-config, with a plain compiler call.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} "${PKG_CONFIG_LIBDIR}")
endif()
step("pkg-config --modversion" ${PKG_CONFIG} --modversion tavkon)
string(STRIP "${step_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "tavkon.pc says version ${pc_version}, expected ${VERSION}")
endif()
step("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs tavkon)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
# Qt 5 headers require position-independent code.
step("build consumer (pkg-config)" ${CXX} ${cxx_flags} -fPIC ${CONSUMER_DIR}/consumer.cpp
  -o ${WORK_DIR}/consumer-pkg-config ${pc_flags} ${link_flags} -Wl,-rpath,${prefix}/${LIBDIR})
step("run consumer (pkg-config)" ${WORK_DIR}/consumer-pkg-config)
expect_output("${step_output}" "consumer: installed library works")

# 4. The example host, built as a new user builds it.
step("configure example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example ${configure_args})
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
