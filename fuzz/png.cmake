kv_fuzzer(png ${CMAKE_CURRENT_LIST_DIR}/png.cpp DEPS kvcodec)
if(TARGET fuzz_png)
    target_include_directories(fuzz_png PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
endif()
