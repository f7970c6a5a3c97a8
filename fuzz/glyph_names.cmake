kv_fuzzer(glyph_names ${CMAKE_CURRENT_SOURCE_DIR}/glyph_names.cpp DEPS kvge)
