# Fuzz target for the camera stream parsers (libFuzzer, clang), run for a bounded time.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the camera stream fuzz target is skipped")
  return()
endif()

set(stream_fuzz_sources
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/CameraStreamFuzz.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/BufferedStreamReader.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/MjpegMultipartReader.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/RtpPacket.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/RtspReply.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/VideoFrameAssembler.cpp
  ${PROJECT_SOURCE_DIR}/common/Base64.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
  ${PROJECT_SOURCE_DIR}/platform/Clock.cpp
  ${PROJECT_SOURCE_DIR}/platform/TcpSocket.cpp)
set(stream_fuzz ${CMAKE_BINARY_DIR}/tests/CameraStreamFuzzer)
add_custom_command(OUTPUT ${stream_fuzz}
  COMMAND ${WS_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
          ${stream_fuzz_sources} -o ${stream_fuzz} -pthread
  DEPENDS ${stream_fuzz_sources}
  COMMENT "Building the camera stream fuzz target"
  VERBATIM)
add_custom_target(camera_stream_fuzz_target ALL DEPENDS ${stream_fuzz})

set(stream_fuzz_dir ${CMAKE_BINARY_DIR}/tests/camera_stream_fuzz.d)
file(MAKE_DIRECTORY ${stream_fuzz_dir}/corpus)
add_test(NAME CameraStreamFuzz
  COMMAND ${stream_fuzz} -max_total_time=20 -rss_limit_mb=1024 -artifact_prefix=${stream_fuzz_dir}/
          ${stream_fuzz_dir}/corpus)
set_tests_properties(CameraStreamFuzz PROPERTIES LABELS unit TIMEOUT 120)
