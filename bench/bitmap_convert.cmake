find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_executable(bench_bitmap_convert ${CMAKE_CURRENT_LIST_DIR}/bitmap_convert.cpp)
target_link_libraries(bench_bitmap_convert PRIVATE kvge PkgConfig::PIXMAN benchmark::benchmark benchmark::benchmark_main)
