# Shared build settings and the helpers that every folder's CMakeLists uses.
add_library(ws_options INTERFACE)
target_compile_options(ws_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(WS_WERROR)
  target_compile_options(ws_options INTERFACE -Werror)
endif()
target_include_directories(ws_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(ws_options INTERFACE
  WS_SOURCE_DIR="${PROJECT_SOURCE_DIR}" _FILE_OFFSET_BITS=64)

if(WS_SANITIZE STREQUAL "address")
  target_compile_options(ws_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(ws_options INTERFACE -fsanitize=address,undefined)
elseif(WS_SANITIZE STREQUAL "thread")
  target_compile_options(ws_options INTERFACE -fsanitize=thread)
  target_link_options(ws_options INTERFACE -fsanitize=thread)
endif()

# ws_library(NAME DIR [QT] [LINKS libs...])
# Builds every *.cpp of DIR (not its sub-folders) into a static library;
# a folder without sources yet gives an interface library, so later work only adds files.
function(ws_library name dir)
  cmake_parse_arguments(ARG "QT" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_link_libraries(${name} PUBLIC ws_options ${ARG_LINKS})
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ws_options ${ARG_LINKS})
  endif()
endfunction()

# The headers that nearly every test file includes, compiled once per test program; programs
# of the viewer's Qt libraries take Qt's widgets too.
function(ws_test_precompiled_headers name)
  set(headers <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory> <functional> <thread>
      <chrono> <filesystem>)
  foreach(library ${ARGN})
    if(library MATCHES "^viewer_(gui|config)$")
      list(APPEND headers <QtWidgets>)
      break()
    endif()
  endforeach()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# ws_test(NAME DIR LABEL label [LINKS libs...] [SOURCES files...])
# One GoogleTest program of every *.cpp in DIR (and SOURCES), its cases registered with CTest.
include(GoogleTest)
function(ws_test name dir)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LINKS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${sources} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ws_options ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    WS_BIN_DIR="${WS_BIN_DIR}" WS_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers")
  # The code under test is optimised in its libraries; the tests themselves need only line
  # tables for their reports, which halves their compile time. GCC 12 takes std::string's
  # inlined copies for out-of-bounds accesses at this level (false warnings).
  target_compile_options(${name} PRIVATE -O1 -g1 -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
  ws_test_precompiled_headers(${name} ${ARG_LINKS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()
