find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_executable(bench_stretch ${CMAKE_CURRENT_LIST_DIR}/stretch.cpp)
target_link_libraries(bench_stretch PRIVATE kvge PkgConfig::PIXMAN benchmark::benchmark benchmark::benchmark_main)
