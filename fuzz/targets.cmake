# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt), the
# corpus replay of every test build (tests/corpus/) and `./dev fuzz`. A target
# is fuzz/<name>.cpp with its corpus in fuzz/corpus/<name>/; a new one joins
# all three by its name in this list, and by a branch below if it needs more
# than the driver. The list stays on one line: `./dev fuzz` reads it.
set(TAVKON_FUZZ_TARGETS fuzz_exchange fuzz_encoders fuzz_reply_collector fuzz_sim_requests fuzz_modbus_requests fuzz_opcua_writes fuzz_sparkplug_commands)
# Targets over the tools' code (Qt 5, as the tools are): replayed only in
# builds with the tools.
set(TAVKON_FUZZ_TOOL_TARGETS fuzz_reply_collector fuzz_sim_requests fuzz_opcua_writes fuzz_sparkplug_commands)

set(TAVKON_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/sparkplug_pb.cmake)

# Whether the build can make target <name>: the gateway's commands need protobuf-c.
function(tavkon_fuzz_target_possible name result)
  set(possible ON)
  if(name STREQUAL "fuzz_sparkplug_commands")
    tavkon_sparkplug_pb()
    set(possible ${TAVKON_SPARKPLUG_PB_FOUND})
  endif()
  set(${result} ${possible} PARENT_SCOPE)
endfunction()

# Gives <executable> the target <name> and what it links; <driver> and
# <tools> are the driver's and the tools' libraries of the build at hand
# (plain, or instrumented for libFuzzer).
function(tavkon_fuzz_target_sources executable name driver tools)
  target_sources(${executable} PRIVATE ${TAVKON_FUZZ_DIR}/${name}.cpp)
  if(name IN_LIST TAVKON_FUZZ_TOOL_TARGETS)
    target_link_libraries(${executable} PRIVATE ${tools})
  else()
    target_link_libraries(${executable} PRIVATE ${driver})
  endif()
  if(name STREQUAL "fuzz_modbus_requests")
    # tavkon-modbus's request mapping, which needs neither the line nor libmodbus.
    target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools/modbus/request_map.cpp
      ${PROJECT_SOURCE_DIR}/tools/engine/register_book.cpp
      ${PROJECT_SOURCE_DIR}/tools/engine/protocol_facts.cpp)
    target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR})
  endif()
  if(name STREQUAL "fuzz_opcua_writes")
    # tavkon-opcua's write mapping, which needs neither the line nor the stack;
    # the write desk's types come with the host's header, which names QtSerialPort's.
    if(NOT TARGET Qt5::SerialPort)
      find_package(Qt5 5.15 REQUIRED COMPONENTS SerialPort)
    endif()
    target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools/opcua/node_names.cpp
      ${PROJECT_SOURCE_DIR}/tools/opcua/write_request.cpp
      ${PROJECT_SOURCE_DIR}/tools/engine/write_gate.cpp
      ${PROJECT_SOURCE_DIR}/tools/engine/protocol_facts.cpp)
    target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${executable} PRIVATE Qt5::SerialPort)
  endif()
  if(name STREQUAL "fuzz_sparkplug_commands")
    # tavkon-gateway's command bodies to what it does, without the broker;
    # protobuf-c's own code is not instrumented, the decoder's bounds are.
    tavkon_sparkplug_pb()
    target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools/gateway/sparkplug_commands.cpp
      ${PROJECT_SOURCE_DIR}/tools/gateway/sparkplug_payloads.cpp
      ${PROJECT_SOURCE_DIR}/tools/gateway/sparkplug_metrics.cpp
      ${PROJECT_SOURCE_DIR}/tools/gateway/payloads.cpp
      ${PROJECT_SOURCE_DIR}/tools/engine/protocol_facts.cpp)
    target_include_directories(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${executable} PRIVATE tavkon_sparkplug_pb)
  endif()
  if(name STREQUAL "fuzz_exchange")
    # Its host calls go through the exported functions and their guards.
    target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/core/entry_points.cpp)
  endif()
endfunction()
