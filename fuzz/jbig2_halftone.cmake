kv_fuzzer(jbig2_halftone ${CMAKE_CURRENT_LIST_DIR}/jbig2_halftone.cpp DEPS kvcodec)
if(TARGET fuzz_jbig2_halftone)
    target_include_directories(fuzz_jbig2_halftone PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
