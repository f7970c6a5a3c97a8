kv_fuzzer(jbig2_tables ${CMAKE_CURRENT_LIST_DIR}/jbig2_tables.cpp DEPS kvcodec)
if(TARGET fuzz_jbig2_tables)
    target_include_directories(fuzz_jbig2_tables PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
