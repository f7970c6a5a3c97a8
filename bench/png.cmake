add_executable(bench_png ${CMAKE_CURRENT_LIST_DIR}/png.cpp)
target_link_libraries(bench_png PRIVATE kvcodec benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_png PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
