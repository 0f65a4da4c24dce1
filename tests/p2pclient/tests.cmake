# Fuzz target for the parsers of the local link and the channel messages (libFuzzer, clang),
# run for a bounded time.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the link parser fuzz target is skipped")
  return()
endif()

set(ovrac_fuzz_sources
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/OvracLinkFuzz.cpp
  ${PROJECT_SOURCE_DIR}/common/InternalMsg.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
  ${PROJECT_SOURCE_DIR}/common/ByteWriter.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/RxMsg.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/CameraTlv.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/OvracLog.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/OvracCore.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/OvracConf.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/OvracReplies.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/P2PMsg.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/P2PChannel.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/P2PReceive.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/P2PHandoffs.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/CameraLocate.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/ChannelSetup.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/TimeUpPass.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/ControlMsg.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/OvracRecording.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/CyclicDiskManager.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/MediaIndexFile.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/MotionPreRecordBuffer.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/RecordingFile.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/MediaPath.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/MediaControl.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/P2PdReachability.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/WanInfo.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/WanInfoMsg.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/NetworkInterfaces.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/NatTraversal.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/PortPrediction.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/StunMsg.cpp
  ${PROJECT_SOURCE_DIR}/platform/TcpSocket.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/MediaForwarding.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/RobustReceiver.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/RobustPkt.cpp
  ${PROJECT_SOURCE_DIR}/common/Md5.cpp
  ${PROJECT_SOURCE_DIR}/platform/Paths.cpp
  ${PROJECT_SOURCE_DIR}/platform/Clock.cpp
  ${PROJECT_SOURCE_DIR}/platform/UdpSocket.cpp
  ${PROJECT_SOURCE_DIR}/platform/WorkerThread.cpp
  ${PROJECT_SOURCE_DIR}/platform/Process.cpp
  ${PROJECT_SOURCE_DIR}/platform/Files.cpp
  ${PROJECT_SOURCE_DIR}/platform/LinkPortFile.cpp
  ${PROJECT_SOURCE_DIR}/viewer/connections/OvraLink.cpp)
file(GLOB ovrac_fuzz_headers ${PROJECT_SOURCE_DIR}/common/*.h ${PROJECT_SOURCE_DIR}/p2pclient/*.h
  ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/viewer/connections/OvraLink.h)
set(ovrac_fuzz ${CMAKE_BINARY_DIR}/tests/OvracLinkFuzzer)
add_custom_command(OUTPUT ${ovrac_fuzz}
  COMMAND ${WS_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
          -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
          ${ovrac_fuzz_sources} -o ${ovrac_fuzz} -pthread
  DEPENDS ${ovrac_fuzz_sources} ${ovrac_fuzz_headers}
  COMMENT "Building the link parser fuzz target"
  VERBATIM)
add_custom_target(ovrac_link_fuzz_target ALL DEPENDS ${ovrac_fuzz})

set(ovrac_fuzz_dir ${CMAKE_BINARY_DIR}/tests/ovrac_link_fuzz.d)
file(MAKE_DIRECTORY ${ovrac_fuzz_dir}/corpus)
add_test(NAME OvracLinkFuzz
  COMMAND ${ovrac_fuzz} -max_total_time=20 -rss_limit_mb=1024 -artifact_prefix=${ovrac_fuzz_dir}/
          ${ovrac_fuzz_dir}/corpus
  WORKING_DIRECTORY ${ovrac_fuzz_dir})
set_tests_properties(OvracLinkFuzz PROPERTIES LABELS unit TIMEOUT 120)
