add_executable(bench_icc_cmyk ${CMAKE_CURRENT_LIST_DIR}/icc_cmyk.cpp)
target_link_libraries(bench_icc_cmyk PRIVATE kvcodec benchmark::benchmark benchmark::benchmark_main)
