add_executable(bench_glyph_cache ${CMAKE_CURRENT_LIST_DIR}/glyph_cache.cpp)
target_link_libraries(bench_glyph_cache PRIVATE kvge Freetype::Freetype benchmark::benchmark benchmark::benchmark_main)
