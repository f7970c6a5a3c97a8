kv_fuzzer(jbig2_stream ${CMAKE_CURRENT_LIST_DIR}/jbig2_stream.cpp DEPS kvcodec)
if(TARGET fuzz_jbig2_stream)
    target_include_directories(fuzz_jbig2_stream PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
