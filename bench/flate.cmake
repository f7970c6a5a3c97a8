add_executable(bench_flate ${CMAKE_CURRENT_LIST_DIR}/flate.cpp)
target_link_libraries(bench_flate PRIVATE kvcodec benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_flate PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
