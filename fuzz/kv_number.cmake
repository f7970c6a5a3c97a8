kv_fuzzer(kv_number ${CMAKE_CURRENT_SOURCE_DIR}/kv_number.cpp DEPS kvcrt)
