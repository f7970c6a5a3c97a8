kv_fuzzer(small_blocks ${CMAKE_CURRENT_LIST_DIR}/small_blocks.cpp DEPS kvcrt)
