kv_fuzzer(basic_format ${CMAKE_CURRENT_LIST_DIR}/basic_format.cpp DEPS kvcrt)
