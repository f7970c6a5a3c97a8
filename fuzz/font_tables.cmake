kv_fuzzer(font_tables ${CMAKE_CURRENT_SOURCE_DIR}/font_tables.cpp DEPS kvge)
