find_package(TIFF REQUIRED)
add_executable(bench_fax ${CMAKE_CURRENT_LIST_DIR}/fax.cpp)
target_link_libraries(bench_fax PRIVATE kvcodec TIFF::TIFF benchmark::benchmark benchmark::benchmark_main)
target_include_directories(bench_fax PRIVATE ${CMAKE_SOURCE_DIR}/src/kvcodec)
