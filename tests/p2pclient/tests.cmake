# Fuzz targets, each run for a bounded time: the parsers of the local link and the channel
# messages, the tunnel's framing and what the tunnel thread passes on, and the readers of the
# camera's answers.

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
  ${PROJECT_SOURCE_DIR}/platform/FileDescriptor.cpp
  ${PROJECT_SOURCE_DIR}/platform/Files.cpp
  ${PROJECT_SOURCE_DIR}/platform/LinkPortFile.cpp)

ws_fuzz_test(OvracLinkFuzz ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/OvracLinkFuzz.cpp SECONDS 20
  SOURCES ${PROJECT_SOURCE_DIR}/viewer/connections/OvraLink.cpp ${ovrac_fuzz_sources}
  LIBS -lminiupnpc)
ws_fuzz_test(TunnelFramingFuzz ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/TunnelFramingFuzz.cpp SECONDS 15
  SOURCES ${ovrac_fuzz_sources} LIBS -lminiupnpc)
ws_fuzz_test(CameraAnswersFuzz ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/CameraAnswersFuzz.cpp SECONDS 10
  SOURCES ${ovrac_fuzz_sources} LIBS -lminiupnpc)
