# Install rules: the library with its SONAME links, the public header, the
# tools when they are built, the license and the docs, a CMake config package
# (find_package(Tavkon) -> Tavkon::Tavkon, installed and in the build tree)
# and a pkg-config file; on Linux also the Debian packages made from them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(TAVKON_DEBIAN_PACKAGES
  "Lay the install out as the Debian packages libtavkon1, libtavkon-dev and tavkon-tools, and set up cpack to make them" OFF)
set(tavkon_debian OFF)
if(TAVKON_DEBIAN_PACKAGES AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(tavkon_debian ON)
endif()

set(TAVKON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavkon CACHE STRING
    "Where the CMake package files of Tavkon are installed, relative to the prefix")
mark_as_advanced(TAVKON_INSTALL_CMAKEDIR)

# The same name inside this build as for consumers of the installed package.
if(NOT TARGET Tavkon::Tavkon)
  add_library(Tavkon::Tavkon ALIAS Tavkon)
endif()

install(TARGETS Tavkon EXPORT TavkonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavkon.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# Docs in one folder; the Debian layout gives each package its own instead.
if(NOT tavkon_debian)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT Development)
endif()

# The tools are optional and live in their own subdirectory; they find the
# library next to them in any prefix, not only in the system's. In a folder
# the loader searches anyway the run path is left out (Debian forbids it).
file(RELATIVE_PATH tavkon_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
set(tavkon_libdir_searched OFF)
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES OR
   CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(tavkon_libdir_searched ON)
endif()
foreach(tool tavkon-sim tavkon-poll tavkon-gateway tavkon-modbus)
  if(TARGET ${tool})
    get_target_property(tavkon_tool_rpath ${tool} INSTALL_RPATH)
    if(NOT tavkon_tool_rpath AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT tavkon_libdir_searched)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tavkon_bin_to_lib}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()

# CMake config package.
install(EXPORT TavkonTargets NAMESPACE Tavkon:: FILE TavkonTargets.cmake
  DESTINATION ${TAVKON_INSTALL_CMAKEDIR} COMPONENT Development)
# The same targets for the build tree, beside the config file written below:
# -DTavkon_DIR=<build folder> finds Tavkon::Tavkon before anything is installed.
export(EXPORT TavkonTargets NAMESPACE Tavkon:: FILE ${PROJECT_BINARY_DIR}/TavkonTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavkonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavkonConfig.cmake
  INSTALL_DESTINATION ${TAVKON_INSTALL_CMAKEDIR})
# Same major version; the size check keeps a 64-bit consumer off a 32-bit build.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavkonConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavkonConfig.cmake ${PROJECT_BINARY_DIR}/TavkonConfigVersion.cmake
  DESTINATION ${TAVKON_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config file. Its prefix is found from the file's own place, so the
# package works under whatever prefix `cmake --install --prefix` chose.
set(TAVKON_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${TAVKON_PC_DIR}")
  set(TAVKON_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tavkon_pc_to_prefix /prefix/${TAVKON_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" tavkon_pc_to_prefix "${tavkon_pc_to_prefix}")
  set(TAVKON_PC_PREFIX "\${pcfiledir}/${tavkon_pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TAVKON_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TAVKON_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavkon.pc.in ${PROJECT_BINARY_DIR}/tavkon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavkon.pc DESTINATION ${TAVKON_PC_DIR} COMPONENT Development)

if(tavkon_debian)
  include(${CMAKE_CURRENT_LIST_DIR}/debian_packages.cmake)
endif()
