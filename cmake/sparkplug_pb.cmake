# The Sparkplug B payload's C code, made by protoc-c from
# tools/gateway/sparkplug_b.proto at build time, as the static library
# tavkon_sparkplug_pb with gateway/sparkplug_b.pb-c.h under its generated/.
# Wanted by the gateway and by the fuzz target of its commands; made once,
# by whichever asks first. TAVKON_SPARKPLUG_PB_FOUND says whether it could be.
function(tavkon_sparkplug_pb)
  if(TARGET tavkon_sparkplug_pb)
    set(TAVKON_SPARKPLUG_PB_FOUND ON PARENT_SCOPE)
    return()
  endif()
  set(TAVKON_SPARKPLUG_PB_FOUND OFF PARENT_SCOPE)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND AND NOT TARGET PkgConfig::PROTOBUF_C)
    pkg_check_modules(PROTOBUF_C IMPORTED_TARGET GLOBAL libprotobuf-c)
  endif()
  # The compiler runs on the build machine, also when the gateway is built for another.
  find_program(TAVKON_PROTOC_C protoc-c)
  if(NOT TARGET PkgConfig::PROTOBUF_C OR NOT TAVKON_PROTOC_C)
    return()
  endif()
  set(proto_dir ${PROJECT_SOURCE_DIR}/tools/gateway)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(pb ${generated}/gateway/sparkplug_b.pb-c)
  add_custom_command(
    OUTPUT ${pb}.c ${pb}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/gateway
    COMMAND ${TAVKON_PROTOC_C} --c_out=${generated}/gateway -I${proto_dir} ${proto_dir}/sparkplug_b.proto
    DEPENDS ${proto_dir}/sparkplug_b.proto
    COMMENT "protoc-c sparkplug_b.proto")
  add_library(tavkon_sparkplug_pb STATIC ${pb}.c)
  target_include_directories(tavkon_sparkplug_pb PUBLIC ${generated})
  target_link_libraries(tavkon_sparkplug_pb PUBLIC PkgConfig::PROTOBUF_C)
  # Generated code: its warnings are not ours to fix.
  set_source_files_properties(${pb}.c PROPERTIES COMPILE_OPTIONS "-w")
  set(TAVKON_SPARKPLUG_PB_FOUND ON PARENT_SCOPE)
endfunction()
