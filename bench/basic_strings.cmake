add_executable(bench_basic_strings ${CMAKE_CURRENT_LIST_DIR}/basic_strings.cpp)
target_link_libraries(bench_basic_strings PRIVATE kvcrt benchmark::benchmark benchmark::benchmark_main)
