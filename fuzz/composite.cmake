kv_fuzzer(composite ${CMAKE_CURRENT_LIST_DIR}/composite.cpp DEPS kvge)
