# Fuzz target for the camera stream parsers.
ws_fuzz_test(CameraStreamFuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/CameraStreamFuzz.cpp
  SECONDS 20
  SOURCES
    ${PROJECT_SOURCE_DIR}/viewer/connections/BufferedStreamReader.cpp
    ${PROJECT_SOURCE_DIR}/viewer/connections/MjpegMultipartReader.cpp
    ${PROJECT_SOURCE_DIR}/viewer/connections/RtpPacket.cpp
    ${PROJECT_SOURCE_DIR}/viewer/connections/RtspReply.cpp
    ${PROJECT_SOURCE_DIR}/viewer/connections/VideoFrameAssembler.cpp
    ${PROJECT_SOURCE_DIR}/common/Base64.cpp
    ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
    ${PROJECT_SOURCE_DIR}/platform/Clock.cpp
    ${PROJECT_SOURCE_DIR}/platform/FileDescriptor.cpp
    ${PROJECT_SOURCE_DIR}/platform/TcpSocket.cpp)
