# Run by ctest with cmake -P: builds and runs a consumer against the build
# folder itself (-DTavkon_DIR=<build folder>), nothing installed.
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINK_FLAGS}")
# Nothing else to find it in: an installed Tavkon would hide a broken build tree.
set(ENV{CMAKE_PREFIX_PATH} "")
build_find_package_consumer("build tree" ${WORK_DIR}/consumer ${BUILD_DIR} -D${PACKAGE_NAME}_DIR=${BUILD_DIR}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
