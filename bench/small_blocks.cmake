add_executable(bench_small_blocks ${CMAKE_CURRENT_LIST_DIR}/small_blocks.cpp)
target_link_libraries(bench_small_blocks PRIVATE kvcrt benchmark::benchmark benchmark::benchmark_main)
