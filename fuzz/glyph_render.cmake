kv_fuzzer(glyph_render ${CMAKE_CURRENT_SOURCE_DIR}/glyph_render.cpp DEPS kvge)
