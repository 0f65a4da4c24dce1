# Fuzz target for the parsers of the local link and the channel messages (libFuzzer, clang),
# run for a bounded time.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the link parser fuzz target is skipped")
  return()
endif()

set(ovrac_fuzz_sources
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
  ${PROJECT_SOURCE_DIR}/p2pclient/CameraRequests.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/CameraAnswers.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/LanSearch.cpp
  ${PROJECT_SOURCE_DIR}/p2pclient/WiFiRequests.cpp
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
# One libFuzzer target per entry file, over the same sources, run for a bounded time.
function(ws_ovrac_fuzz_target name entry seconds)
  set(binary ${CMAKE_BINARY_DIR}/tests/${name}er)
  add_custom_command(OUTPUT ${binary}
    COMMAND ${WS_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz/${entry} ${ovrac_fuzz_sources} -o ${binary}
            -pthread
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz/${entry} ${ovrac_fuzz_sources}
            ${ovrac_fuzz_headers}
    COMMENT "Building the ${name} fuzz target"
    VERBATIM)
  string(TOLOWER ${name} lower)
  add_custom_target(${lower}_fuzz_target ALL DEPENDS ${binary})
  set(dir ${CMAKE_BINARY_DIR}/tests/${lower}_fuzz.d)
  file(MAKE_DIRECTORY ${dir}/corpus)
  add_test(NAME ${name}
    COMMAND ${binary} -max_total_time=${seconds} -rss_limit_mb=1024 -artifact_prefix=${dir}/
            ${dir}/corpus
    WORKING_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

ws_ovrac_fuzz_target(OvracLinkFuzz OvracLinkFuzz.cpp 20)
ws_ovrac_fuzz_target(CameraAnswersFuzz CameraAnswersFuzz.cpp 10)
