# libFuzzer targets (clang), each built from its own sources and run as a test for a bounded time.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the fuzz targets are skipped")
endif()

# ws_fuzz_test(<name> ENTRY <file> SECONDS <n> SOURCES <files...> [DEPENDS <files...>]
#              [LIBS <flags...>]): builds tests/<name>er from the entry file and the sources,
# and adds the test <name> that runs it for n seconds on a corpus of its own.
function(ws_fuzz_test name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "ENTRY;SECONDS" "SOURCES;DEPENDS;LIBS")
  if(NOT WS_CLANGXX)
    return()
  endif()
  set(target ${CMAKE_BINARY_DIR}/tests/${name}er)
  set(sources ${fuzz_ENTRY} ${fuzz_SOURCES})
  add_custom_command(OUTPUT ${target}
    COMMAND ${WS_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64
            ${sources} -o ${target} -pthread ${fuzz_LIBS}
    DEPENDS ${sources} ${fuzz_DEPENDS}
    COMMENT "Building the ${name} fuzz target"
    VERBATIM)
  add_custom_target(${name}_target ALL DEPENDS ${target})
  set(dir ${CMAKE_BINARY_DIR}/tests/${name}.d)
  file(MAKE_DIRECTORY ${dir}/corpus)
  add_test(NAME ${name}
    COMMAND ${target} -max_total_time=${fuzz_SECONDS} -rss_limit_mb=1024
            -artifact_prefix=${dir}/ ${dir}/corpus
    WORKING_DIRECTORY ${dir})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
