find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
add_executable(bench_text_painter ${CMAKE_CURRENT_LIST_DIR}/text_painter.cpp)
target_link_libraries(bench_text_painter PRIVATE kvpdfapi PkgConfig::CAIRO Freetype::Freetype benchmark::benchmark
                      benchmark::benchmark_main)
