add_executable(bench_cmap ${CMAKE_CURRENT_LIST_DIR}/cmap.cpp)
target_link_libraries(bench_cmap PRIVATE kvpdfapi kvcodec benchmark::benchmark benchmark::benchmark_main)
kv_cjk_package(bench_cmap)
