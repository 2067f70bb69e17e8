# Run by ctest with cmake -P; the -D values come from tests/install/CMakeLists.txt.
# Builds a project that takes Tavkon in through add_subdirectory and one that
# fetches it with FetchContent from a local git repository, with nothing but
# the library's own dependencies to be found; runs both and installs them.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINK_FLAGS}")
set(ENV{CMAKE_PREFIX_PATH} "")
consumer_configure_args()
# No build type: the parent's own (none) must stay. What the tests, tools,
# gateway and benchmarks need cannot be found, as on a host's machine.
list(FILTER consumer_configure_args EXCLUDE REGEX "^-DCMAKE_BUILD_TYPE=")
list(APPEND consumer_configure_args
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt5SerialPort=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6SerialPort=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
if(QT_MAJOR)
  list(APPEND consumer_configure_args -DPARENT_QT_MAJOR=${QT_MAJOR})
endif()

# A copy of the sources as they stand (committed or not) in a git repository
# of its own, for FetchContent to clone.
include(${SOURCE_DIR}/cmake/copy_sources.cmake)
set(repo ${WORK_DIR}/tavkon-git)
tavkon_copy_sources(${SOURCE_DIR} ${repo})
set(git ${GIT} -C ${repo} -c user.name=test -c user.email=test@example.invalid -c init.defaultBranch=main)
step("git init" ${git} init -q)
step("git add" ${git} add -A)
step("git commit" ${git} commit -q -m sources)
step("git rev-parse" ${git} rev-parse HEAD)
string(STRIP "${step_output}" commit)

function(build_and_install label build_dir)
  step("configure (${label})" ${CMAKE_COMMAND} -S ${SUBPROJECT_DIR} -B ${build_dir}
    ${consumer_configure_args} ${ARGN})
  step("build (${label})" ${CMAKE_COMMAND} --build ${build_dir} -j 4)
  step("run (${label})" ${build_dir}/tavkon_consumer)
  expect_output("${step_output}" "consumer: installed library works")
  step("install (${label})" ${CMAKE_COMMAND} --install ${build_dir} --prefix ${build_dir}/prefix)
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${build_dir}/prefix ${build_dir}/prefix/*)
  set(installed ${installed} PARENT_SCOPE)
endfunction()

build_and_install("add_subdirectory" ${WORK_DIR}/add-subdirectory -DTAVKON_SOURCE=${repo})
# By default Tavkon's install rules come along: the library beside the program,
# but none of Tavkon's docs, and the parent's README stays its own.
set(docs ${installed})
list(FILTER installed INCLUDE REGEX "(^bin/tavkon_consumer|/libTavkon[^/]*\\.so\\.[0-9.]+|/tavkon\\.h)$")
list(LENGTH installed count)
if(count LESS 3)
  message(FATAL_ERROR "the parent's install lacks the program, Tavkon's library or its header: ${installed}")
endif()
list(FILTER docs INCLUDE REGEX "^share/doc/")
if(NOT docs STREQUAL "share/doc/TavkonSubprojectConsumer/README.md")
  message(FATAL_ERROR "the parent's install holds docs other than its own README: ${docs}")
endif()
file(READ ${WORK_DIR}/add-subdirectory/prefix/${docs} readme)
file(READ ${SUBPROJECT_DIR}/README.md own_readme)
if(NOT readme STREQUAL own_readme)
  message(FATAL_ERROR "the parent's README was overwritten:\n${readme}")
endif()
# Asked for, the docs come along (into the parent's doc folder).
step("configure (add_subdirectory, TAVKON_INSTALL_DOCS=ON)" ${CMAKE_COMMAND} -S ${SUBPROJECT_DIR}
  -B ${WORK_DIR}/add-subdirectory -DTAVKON_INSTALL_DOCS=ON)
step("install (add_subdirectory, TAVKON_INSTALL_DOCS=ON)" ${CMAKE_COMMAND} --install ${WORK_DIR}/add-subdirectory
  --prefix ${WORK_DIR}/add-subdirectory/with-docs)
expect_file(${WORK_DIR}/add-subdirectory/with-docs/share/doc/TavkonSubprojectConsumer/docs/host-guide.md)

# A first configure with a Qt major other than the default, set as a plain
# variable by the parent: the cache must not win over it.
if(NOT TOOLCHAIN AND (NOT QT_MAJOR OR QT_MAJOR EQUAL 5))
  set(other_args ${consumer_configure_args})
  list(FILTER other_args EXCLUDE REGEX "^-DPARENT_QT_MAJOR=")
  step("configure (add_subdirectory, Qt 6)" ${CMAKE_COMMAND} -S ${SUBPROJECT_DIR} -B ${WORK_DIR}/add-subdirectory-qt6
    ${other_args} -DTAVKON_SOURCE=${repo} -DPARENT_QT_MAJOR=6)
  expect_output("${step_output}" "Tavkon links Qt6::Core")
endif()

build_and_install("FetchContent, TAVKON_INSTALL=OFF" ${WORK_DIR}/fetch-content
  -DTAVKON_GIT_URL=file://${repo} -DTAVKON_GIT_TAG=${commit} -DTAVKON_INSTALL=OFF)
if(NOT installed STREQUAL "bin/tavkon_consumer;share/doc/TavkonSubprojectConsumer/README.md")
  message(FATAL_ERROR "with TAVKON_INSTALL=OFF the parent's install holds more than its own files: ${installed}")
endif()
