find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_executable(bench_image_draw ${CMAKE_CURRENT_LIST_DIR}/image_draw.cpp)
target_link_libraries(bench_image_draw PRIVATE kvge PkgConfig::PIXMAN benchmark::benchmark)
