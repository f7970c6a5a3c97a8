kv_fuzzer(jbig2_procedures ${CMAKE_CURRENT_LIST_DIR}/jbig2_procedures.cpp DEPS kvcodec)
if(TARGET fuzz_jbig2_procedures)
    target_include_directories(fuzz_jbig2_procedures PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
