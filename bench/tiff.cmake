add_executable(bench_tiff ${CMAKE_CURRENT_LIST_DIR}/tiff.cpp)
target_link_libraries(bench_tiff PRIVATE kvcodec kvge benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_tiff PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
