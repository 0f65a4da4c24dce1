# Fuzz targets (libFuzzer, clang), each run for a bounded time: the parsers of the local link
# and the channel messages, the tunnel's framing and what the tunnel thread passes on, and the
# readers of the camera's answers.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the Ovrac fuzz targets are skipped")
  return()
endif()

# Every source of Ovrac but its entry, with what it needs of common and platform.
file(GLOB ovrac_fuzz_p2pclient CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/p2pclient/*.cpp)
list(REMOVE_ITEM ovrac_fuzz_p2pclient ${PROJECT_SOURCE_DIR}/p2pclient/main.cpp)
set(ovrac_fuzz_sources
  ${ovrac_fuzz_p2pclient}
  ${PROJECT_SOURCE_DIR}/common/InternalMsg.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteWriter.cpp
  ${PROJECT_SOURCE_DIR}/common/Base64.cpp
  ${PROJECT_SOURCE_DIR}/common/Md5.cpp
  ${PROJECT_SOURCE_DIR}/platform/TcpSocket.cpp
  ${PROJECT_SOURCE_DIR}/platform/Paths.cpp
  ${PROJECT_SOURCE_DIR}/platform/Clock.cpp
  ${PROJECT_SOURCE_DIR}/platform/UdpSocket.cpp
  ${PROJECT_SOURCE_DIR}/platform/WorkerThread.cpp
  ${PROJECT_SOURCE_DIR}/platform/Process.cpp
  ${PROJECT_SOURCE_DIR}/platform/Files.cpp
  ${PROJECT_SOURCE_DIR}/platform/LinkPortFile.cpp)
file(GLOB ovrac_fuzz_headers ${PROJECT_SOURCE_DIR}/common/*.h ${PROJECT_SOURCE_DIR}/p2pclient/*.h
  ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/viewer/connections/OvraLink.h)

# One fuzz target over Ovrac's sources (extra sources after the name), run for seconds.
function(ws_ovrac_fuzz name seconds)
  set(target ${CMAKE_BINARY_DIR}/tests/${name}er)
  set(sources ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz/${name}.cpp ${ARGN} ${ovrac_fuzz_sources})
  add_custom_command(OUTPUT ${target}
    COMMAND ${WS_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
            ${sources} -o ${target} -pthread -lminiupnpc
    DEPENDS ${sources} ${ovrac_fuzz_headers}
    COMMENT "Building the ${name} fuzz target"
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${target})
  set(dir ${CMAKE_BINARY_DIR}/tests/${name}.d)
  file(MAKE_DIRECTORY ${dir}/corpus)
  add_test(NAME ${name}
    COMMAND ${target} -max_total_time=${seconds} -rss_limit_mb=1024 -artifact_prefix=${dir}/
            ${dir}/corpus
    WORKING_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

ws_ovrac_fuzz(OvracLinkFuzz 20 ${PROJECT_SOURCE_DIR}/viewer/connections/OvraLink.cpp)
ws_ovrac_fuzz(TunnelFramingFuzz 15)
ws_ovrac_fuzz(CameraAnswersFuzz 10)
