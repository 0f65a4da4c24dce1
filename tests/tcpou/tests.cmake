# Fuzz target for the engine's link datagram parser (libFuzzer, clang), run for a bounded time.
find_program(WS_TCPOU_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_TCPOU_CLANGXX)
  message(STATUS "clang++ not found: the link datagram fuzz target is skipped")
  return()
endif()

set(tcpou_fuzz_sources
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/TcpouDatagramFuzz.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/TcpouDatagram.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteWriter.cpp)
set(tcpou_fuzz ${CMAKE_BINARY_DIR}/tests/TcpouDatagramFuzzer)
add_custom_command(OUTPUT ${tcpou_fuzz}
  COMMAND ${WS_TCPOU_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
          ${tcpou_fuzz_sources} -o ${tcpou_fuzz}
  DEPENDS ${tcpou_fuzz_sources}
  COMMENT "Building the link datagram fuzz target"
  VERBATIM)
add_custom_target(tcpou_datagram_fuzz_target ALL DEPENDS ${tcpou_fuzz})

set(tcpou_fuzz_dir ${CMAKE_BINARY_DIR}/tests/tcpou_datagram_fuzz.d)
file(MAKE_DIRECTORY ${tcpou_fuzz_dir}/corpus)
add_test(NAME TcpouDatagramFuzz
  COMMAND ${tcpou_fuzz} -max_total_time=20 -rss_limit_mb=1024 -artifact_prefix=${tcpou_fuzz_dir}/
          ${tcpou_fuzz_dir}/corpus)
set_tests_properties(TcpouDatagramFuzz PROPERTIES LABELS unit TIMEOUT 120)
