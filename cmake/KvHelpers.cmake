# kv_library(NAME DIR [DEPS ...]): a static library from every .cpp below DIR.
function(kv_library name dir)
    cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${KV_DEPS})
endfunction()

# kv_test(NAME DIR [DEPS ...]): one GoogleTest executable from every .cpp below DIR.
function(kv_test name dir)
    cmake_parse_arguments(KV "" "" "DEPS;LABELS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${KV_DEPS} kv_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        # A test that hangs fails after five minutes instead of holding the run up.
        PROPERTIES LABELS "${KV_LABELS}" TIMEOUT 300
        DISCOVERY_TIMEOUT 60)
endfunction()

# kv_fuzzer(NAME SOURCE DEPS ...): a libFuzzer target. Outside the fuzz build it is linked
# with a replay driver and CTest replays its seed corpus in fuzz/corpus/NAME.
function(kv_fuzzer name source)
    cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
    set(target fuzz_${name})
    if(KV_FUZZ)
        add_executable(${target} ${source})
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${target} ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    target_link_libraries(${target} PRIVATE ${KV_DEPS})
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(EXISTS ${corpus})
        add_test(NAME fuzz_replay.${name} COMMAND ${target} ${corpus})
    endif()
endfunction()
