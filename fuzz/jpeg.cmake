kv_fuzzer(jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg.cpp DEPS kvcodec)
if(TARGET fuzz_jpeg)
    target_include_directories(fuzz_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
