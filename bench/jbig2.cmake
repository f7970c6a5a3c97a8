find_library(KV_JBIG2DEC jbig2dec)
if(KV_JBIG2DEC)
    add_executable(bench_jbig2 ${CMAKE_CURRENT_LIST_DIR}/jbig2.cpp ${CMAKE_SOURCE_DIR}/tests/kvcodec/jbig2_test_encoder.cpp
                               ${CMAKE_SOURCE_DIR}/tests/kvcodec/jbig2_test_regions.cpp)
    target_link_libraries(bench_jbig2 PRIVATE kvcodec ${KV_JBIG2DEC} benchmark::benchmark benchmark::benchmark_main)
    target_include_directories(bench_jbig2 PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec ${CMAKE_SOURCE_DIR}/tests/kvcodec)
endif()
