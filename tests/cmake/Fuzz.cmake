# libFuzzer targets (clang), run as tests for a bounded time. They carry AddressSanitizer and
# UndefinedBehaviorSanitizer themselves, so only the plain build makes them.
find_program(WS_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT WS_CLANGXX)
  message(STATUS "clang++ not found: the fuzz targets are skipped")
endif()

set(WS_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -I${PROJECT_SOURCE_DIR} -D_FILE_OFFSET_BITS=64)

# ws_fuzz_object(<variable> <source>): compiles the source once for every fuzz target that
# uses it and sets the variable to the object file.
function(ws_fuzz_object variable source)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  set(object ${CMAKE_BINARY_DIR}/fuzz-objects/${relative}.o)
  string(MAKE_C_IDENTIFIER "WS_FUZZ_OBJECT_${relative}" made)
  get_property(already GLOBAL PROPERTY ${made} SET)
  if(NOT already)
    get_filename_component(folder ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    add_custom_command(OUTPUT ${object}
      COMMAND ${WS_CLANGXX} ${WS_FUZZ_FLAGS} -fsanitize=fuzzer-no-link -MD -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for fuzzing"
      VERBATIM)
    set_property(GLOBAL PROPERTY ${made} TRUE)
  endif()
  set(${variable} ${object} PARENT_SCOPE)
endfunction()

# ws_fuzz_test(<name> ENTRY <file> SECONDS <n> SOURCES <files...> [LIBS <flags...>]): builds
# tests/<name>er from the entry file and the sources, and adds the test <name> that runs it
# for n seconds on a corpus of its own.
function(ws_fuzz_test name)
  cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "ENTRY;SECONDS" "SOURCES;LIBS")
  if(NOT WS_CLANGXX OR WS_SANITIZE)
    return()
  endif()
  set(objects)
  foreach(source ${fuzz_ENTRY} ${fuzz_SOURCES})
    ws_fuzz_object(object ${source})
    list(APPEND objects ${object})
  endforeach()
  set(target ${CMAKE_BINARY_DIR}/tests/${name}er)
  add_custom_command(OUTPUT ${target}
    COMMAND ${WS_CLANGXX} ${WS_FUZZ_FLAGS} -fsanitize=fuzzer ${objects} -o ${target} -pthread
            ${fuzz_LIBS}
    DEPENDS ${objects}
    COMMENT "Linking the ${name} fuzz target"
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
