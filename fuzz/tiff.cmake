kv_fuzzer(tiff ${CMAKE_CURRENT_LIST_DIR}/tiff.cpp DEPS kvcodec kvge)
if(TARGET fuzz_tiff)
    target_include_directories(fuzz_tiff PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
