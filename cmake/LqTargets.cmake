# Small helpers shared by every folder's CMakeLists.

# lq_add_tests(target SOURCES... LIBS...): one GoogleTest program, registered with ctest.
function(lq_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT LQ_BUILD_TESTS OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Helpers shared by every test program (lq/testing/...).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# lq_add_plain_run(target FILTER pattern): the test program's tests matching the GoogleTest
# filter once more, as one ctest entry "<target>-plain" run with LQ_SIMD=plain: the plain code
# that a processor without AVX2 runs gives the same numbers. The program also gets the check
# that the loops run the version of the level asked for (SimdPick.*), which the filter keeps.
function(lq_add_plain_run name)
  cmake_parse_arguments(P "" "FILTER" "" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing/lq/testing/simd_pick_test.cpp)
  add_test(NAME ${name}-plain COMMAND ${name} --gtest_filter=${P_FILTER})
  set_tests_properties(${name}-plain PROPERTIES ENVIRONMENT LQ_SIMD=plain TIMEOUT 900)
endfunction()

# lq_add_bench(target SOURCES... LIBS...): one Google Benchmark program, run by `make bench`.
function(lq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT LQ_BUILD_BENCH OR NOT B_SOURCES)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY LQ_BENCHES ${name})
endfunction()

# lq_add_fuzz(target SOURCE LIBS... [CORPUS dir]): a fuzz target exposing LLVMFuzzerTestOneInput.
# With LQ_LIBFUZZER (clang) it becomes a libFuzzer program; otherwise it is linked with our
# randomised driver and run by ctest over a fixed number of mutated inputs.
function(lq_add_fuzz name source)
  cmake_parse_arguments(F "" "CORPUS" "LIBS" ${ARGN})
  if(LQ_LIBFUZZER)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  elseif(LQ_BUILD_TESTS)
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/lq-core/fuzz/fuzz_driver.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set(corpus_args)
    if(F_CORPUS)
      set(corpus_args ${F_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} --runs=20000 ${corpus_args})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
