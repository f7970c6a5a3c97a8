kv_fuzzer(jpx ${CMAKE_CURRENT_LIST_DIR}/jpx.cpp DEPS kvcodec)
if(TARGET fuzz_jpx)
    target_include_directories(fuzz_jpx PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
