kv_fuzzer(gdi_paths ${CMAKE_CURRENT_SOURCE_DIR}/gdi_paths.cpp DEPS kvge)
