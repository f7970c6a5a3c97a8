find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
add_executable(bench_glyph_run ${CMAKE_CURRENT_LIST_DIR}/glyph_run.cpp)
target_link_libraries(bench_glyph_run PRIVATE kvge PkgConfig::CAIRO Freetype::Freetype benchmark::benchmark
                      benchmark::benchmark_main)
