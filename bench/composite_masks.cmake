find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_executable(bench_composite_masks ${CMAKE_CURRENT_LIST_DIR}/composite_masks.cpp)
target_link_libraries(bench_composite_masks PRIVATE kvge PkgConfig::PIXMAN benchmark::benchmark)
