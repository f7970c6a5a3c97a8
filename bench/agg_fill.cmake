# Fills through the bitmap device against cairo's image backend and AGG's own solid renderer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(AGG REQUIRED IMPORTED_TARGET libagg)
find_package(Freetype REQUIRED)
add_executable(bench_agg_fill ${CMAKE_CURRENT_LIST_DIR}/agg_fill.cpp)
target_link_libraries(bench_agg_fill PRIVATE kvge PkgConfig::CAIRO PkgConfig::AGG Freetype::Freetype
                      benchmark::benchmark benchmark::benchmark_main)
