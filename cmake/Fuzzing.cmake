# Fuzz targets. Each one is a function FuzzOne(data, size, detail) that is true
# when its oracle holds for the input. The unit tests run it over the target's
# corpus on every build; with -DTAMO_FUZZ=ON (clang only) each target is also a
# libFuzzer executable <name>_fuzzer, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, that CI runs for a bounded time:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTAMO_FUZZ=ON
#   cmake --build build-fuzz --target codec_fuzzer
#   build-fuzz/bin/codec_fuzzer -max_total_time=20 NEW_UNITS_DIR tests/codec_fuzz/corpus
option(TAMO_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(TAMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAMO_FUZZ needs clang (libFuzzer)")
  endif()
  if(TAMO_SANITIZE OR TAMO_TSAN)
    message(FATAL_ERROR "TAMO_FUZZ brings its own sanitizers")
  endif()
  # Everything the targets link is built with coverage instrumentation.
  set(_tamo_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${_tamo_fuzz_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

# tamo_add_fuzz_target(NAME SOURCES files... LIBS libs... CORPUS dir MIN_SEEDS n)
function(tamo_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;MIN_SEEDS" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_fuzz_entry STATIC ${F_SOURCES})
  target_include_directories(${name}_fuzz_entry PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_fuzz_entry PUBLIC ${F_LIBS} PRIVATE tamo_warnings)

  if(TAMO_BUILD_TESTS)
    add_executable(${name}_corpus_tests ${PROJECT_SOURCE_DIR}/tests/fuzz_support/CorpusTest.cpp)
    target_link_libraries(${name}_corpus_tests PRIVATE ${name}_fuzz_entry GTest::gtest_main tamo_warnings)
    target_compile_definitions(${name}_corpus_tests PRIVATE
      TAMO_FUZZ_CORPUS="${F_CORPUS}" TAMO_FUZZ_MIN_SEEDS=${F_MIN_SEEDS})
    gtest_discover_tests(${name}_corpus_tests TEST_PREFIX "${name}.")
  endif()

  if(TAMO_FUZZ)
    add_executable(${name}_fuzzer ${PROJECT_SOURCE_DIR}/tests/fuzz_support/LibFuzzerMain.cpp)
    target_link_libraries(${name}_fuzzer PRIVATE ${name}_fuzz_entry)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
