kv_fuzzer(fax ${CMAKE_CURRENT_LIST_DIR}/fax.cpp DEPS kvcodec)
if(TARGET fuzz_fax)
    target_include_directories(fuzz_fax PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
