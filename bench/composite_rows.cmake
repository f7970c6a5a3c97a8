find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
# Its own main: the program is also the child run that times pixman's C paths.
add_executable(bench_composite_rows ${CMAKE_CURRENT_LIST_DIR}/composite_rows.cpp)
target_link_libraries(bench_composite_rows PRIVATE kvge PkgConfig::PIXMAN benchmark::benchmark)
