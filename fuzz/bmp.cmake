kv_fuzzer(bmp ${CMAKE_CURRENT_LIST_DIR}/bmp.cpp DEPS kvcodec)
if(TARGET fuzz_bmp)
    target_include_directories(fuzz_bmp PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
