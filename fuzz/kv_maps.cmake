kv_fuzzer(kv_maps ${CMAKE_CURRENT_SOURCE_DIR}/kv_maps.cpp DEPS kvcrt)
