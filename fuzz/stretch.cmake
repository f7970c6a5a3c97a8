kv_fuzzer(stretch ${CMAKE_CURRENT_LIST_DIR}/stretch.cpp DEPS kvge)
