kv_fuzzer(flate_lzw ${CMAKE_CURRENT_LIST_DIR}/flate_lzw.cpp DEPS kvcodec)
if(TARGET fuzz_flate_lzw)
    target_include_directories(fuzz_flate_lzw PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
