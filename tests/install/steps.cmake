# Steps shared by the install, build-tree and package tests (run with cmake -P).

# Runs a command; on failure shows its output and stops the test. The output
# is left in step_output.
function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
  message(STATUS "${name}: ok")
endfunction()

function(expect_output text)
  foreach(pattern ${ARGN})
    string(FIND "${text}" "${pattern}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing in the output: ${pattern}\n--- output ---\n${text}")
    endif()
  endforeach()
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path} OR IS_DIRECTORY ${path})
    message(FATAL_ERROR "not there: ${path}")
  endif()
endfunction()

function(expect_link path target)
  if(NOT IS_SYMLINK ${path})
    message(FATAL_ERROR "${path} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${path} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${path} points to ${points_to}, expected ${target}")
  endif()
endfunction()

# The value of `name` in the CMake cache of the build folder `dir`.
function(cache_value dir name out)
  file(STRINGS ${dir}/CMakeCache.txt line REGEX "^${name}:[A-Z]+=")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets consumer_configure_args: a consumer build made the way the library's
# own was (generator, compiler or toolchain, build type, Qt).
macro(consumer_configure_args)
  set(consumer_configure_args -G ${GENERATOR})
  if(BUILD_TYPE)
    list(APPEND consumer_configure_args -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  endif()
  if(MAKE_PROGRAM)
    list(APPEND consumer_configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN)
    list(APPEND consumer_configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  else()
    list(APPEND consumer_configure_args -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  if(QT5_DIR)
    list(APPEND consumer_configure_args -DQt5_DIR=${QT5_DIR})
  endif()
endmacro()

# Builds the consumer with find_package against the package in `tavkon_dir`
# (a build folder or an installed cmake/Tavkon folder), checks that it was
# found there and runs it. Extra configure arguments follow.
function(build_find_package_consumer label build_dir tavkon_dir)
  consumer_configure_args()
  step("configure consumer (${label})" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build_dir}
    ${consumer_configure_args} ${ARGN})
  cache_value(${build_dir} Tavkon_DIR found_dir)
  get_filename_component(found_dir "${found_dir}" REALPATH)
  get_filename_component(tavkon_dir "${tavkon_dir}" REALPATH)
  if(NOT found_dir STREQUAL tavkon_dir)
    message(FATAL_ERROR "consumer (${label}) found Tavkon in ${found_dir}, expected ${tavkon_dir}")
  endif()
  step("build consumer (${label})" ${CMAKE_COMMAND} --build ${build_dir} -j 4)
  step("run consumer (${label})" ${build_dir}/tavkon_consumer)
  expect_output("${step_output}" "consumer: installed library works")
endfunction()

# Builds the consumer with a plain compiler call from what pkg-config says of
# the tavkon.pc in `pc_dir`, with a run path to `libdir`, and runs it.
function(build_pkg_config_consumer label output pc_dir libdir)
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config was not found")
  endif()
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  step("pkg-config --modversion (${label})" ${PKG_CONFIG} --modversion tavkon)
  string(STRIP "${step_output}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "tavkon.pc says version ${pc_version}, expected ${VERSION}")
  endif()
  step("pkg-config --cflags --libs (${label})" ${PKG_CONFIG} --cflags --libs tavkon)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  # Qt 5 headers require position-independent code.
  step("build consumer (${label})" ${CXX} ${cxx_flags} -fPIC ${CONSUMER_DIR}/consumer.cpp
    -o ${output} ${pc_flags} ${link_flags} -Wl,-rpath,${libdir})
  step("run consumer (${label})" ${output})
  expect_output("${step_output}" "consumer: installed library works")
endfunction()
