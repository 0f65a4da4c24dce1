# Fuzz target for the engine's link datagram parser.
ws_fuzz_test(TcpouDatagramFuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/TcpouDatagramFuzz.cpp
  SECONDS 20
  SOURCES
    ${PROJECT_SOURCE_DIR}/viewer/connections/TcpouDatagram.cpp
    ${PROJECT_SOURCE_DIR}/common/ByteReader.cpp
    ${PROJECT_SOURCE_DIR}/common/ByteWriter.cpp)
