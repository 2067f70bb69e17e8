# Install rules: the library with its SONAME links, the public header, the
# tools when they are built, the license, the docs and the examples (those
# three by default only when Tavkon is the top-level project), a CMake
# config package (find_package(Tavkon) -> Tavkon::Tavkon, installed and in
# the build tree) and a pkg-config file. TAVKON_INSTALL=OFF leaves them all
# out, for a project that takes Tavkon in and installs in its own way.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The same name inside this build as for consumers of the installed package.
if(NOT TARGET Tavkon::Tavkon)
  add_library(Tavkon::Tavkon ALIAS Tavkon)
endif()
if(NOT TAVKON_INSTALL)
  return()
endif()

set(TAVKON_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TAVKON_PACKAGE_NAME} CACHE STRING
    "Where the CMake package files of Tavkon are installed, relative to the prefix")
mark_as_advanced(TAVKON_INSTALL_CMAKEDIR)
# A Qt 6 build keeps its header in a folder of its own, so that it installs
# beside a Qt 5 one.
set(tavkon_includedir ${CMAKE_INSTALL_INCLUDEDIR})
if(TAVKON_HEADER_SUBDIR)
  string(APPEND tavkon_includedir /${TAVKON_HEADER_SUBDIR})
endif()

install(TARGETS Tavkon EXPORT TavkonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${tavkon_includedir})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavkon.h DESTINATION ${tavkon_includedir} COMPONENT Development)

# The docs keep the source tree's shape, so that their links to each other
# and to the examples hold where they are installed. Taken in by another
# project, whose CMAKE_INSTALL_DOCDIR is its own, Tavkon leaves them out
# unless asked: they would land beside (and over) that project's README.
option(TAVKON_INSTALL_DOCS "Install the license, README, docs and examples (default: when Tavkon is the top-level project)"
  ${TAVKON_TOP_LEVEL})
if(TAVKON_INSTALL_DOCS)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT Development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/minimal_host.cpp
    ${PROJECT_SOURCE_DIR}/examples/windows_host.cpp
    ${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.cmake
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT Development)
  # The README and the tools' guides link to the benchmarks' figures.
  file(GLOB tavkon_bench_docs ${PROJECT_SOURCE_DIR}/bench/*.md ${PROJECT_SOURCE_DIR}/bench/*.png)
  install(FILES ${tavkon_bench_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench COMPONENT Development)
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
foreach(tool tavkon-sim tavkon-poll tavkon-gateway tavkon-modbus tavkon-opcua)
  if(TARGET ${tool})
    get_target_property(tavkon_tool_rpath ${tool} INSTALL_RPATH)
    if(NOT tavkon_tool_rpath AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT tavkon_libdir_searched)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tavkon_bin_to_lib}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  endif()
endforeach()

# CMake config package.
install(EXPORT TavkonTargets NAMESPACE Tavkon:: FILE ${TAVKON_PACKAGE_NAME}Targets.cmake
  DESTINATION ${TAVKON_INSTALL_CMAKEDIR} COMPONENT Development)
# The same targets for the build tree, beside the config file written below:
# -DTavkon_DIR=<build folder> finds Tavkon::Tavkon before anything is installed.
export(EXPORT TavkonTargets NAMESPACE Tavkon:: FILE ${PROJECT_BINARY_DIR}/${TAVKON_PACKAGE_NAME}Targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavkonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/${TAVKON_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${TAVKON_INSTALL_CMAKEDIR})
# Same major version; the size check keeps a 64-bit consumer off a 32-bit build.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${TAVKON_PACKAGE_NAME}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${TAVKON_PACKAGE_NAME}Config.cmake
  ${PROJECT_BINARY_DIR}/${TAVKON_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${TAVKON_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config file. Its prefix is the one installed into, written when the
# install runs (so `cmake --install --prefix` is honoured too); a relocatable
# install instead finds the prefix from the file's own place.
option(TAVKON_PC_RELOCATABLE "Let tavkon.pc find its prefix from its own place (for installs moved afterwards)" OFF)
set(TAVKON_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TAVKON_PC_RELOCATABLE AND NOT IS_ABSOLUTE "${TAVKON_PC_DIR}")
  file(RELATIVE_PATH tavkon_pc_to_prefix /prefix/${TAVKON_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" tavkon_pc_to_prefix "${tavkon_pc_to_prefix}")
  set(TAVKON_PC_PREFIX "\${pcfiledir}/${tavkon_pc_to_prefix}")
else()
  # Left for the install step to fill in.
  set(TAVKON_PC_PREFIX "@TAVKON_INSTALLED_PREFIX@")
endif()
set(TAVKON_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(TAVKON_PC_INCLUDEDIR "${tavkon_includedir}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${TAVKON_PC_${dir}}")
    set(TAVKON_PC_${dir} "\${prefix}/${TAVKON_PC_${dir}}")
  endif()
endforeach()
set(tavkon_pc_template ${PROJECT_BINARY_DIR}/${TAVKON_PC_NAME}.pc.in)
set(tavkon_pc ${PROJECT_BINARY_DIR}/${TAVKON_PC_NAME}.pc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavkon.pc.in ${tavkon_pc_template} @ONLY)
install(CODE "
  set(TAVKON_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${tavkon_pc_template}\" \"${tavkon_pc}\" @ONLY)" COMPONENT Development)
install(FILES ${tavkon_pc} DESTINATION ${TAVKON_PC_DIR} COMPONENT Development)
