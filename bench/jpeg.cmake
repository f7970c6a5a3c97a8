add_executable(bench_jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg.cpp)
target_link_libraries(bench_jpeg PRIVATE kvcodec benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
