kv_fuzzer(gif ${CMAKE_CURRENT_LIST_DIR}/gif.cpp DEPS kvcodec)
if(TARGET fuzz_gif)
    target_include_directories(fuzz_gif PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
