kv_fuzzer(str_to_double ${CMAKE_CURRENT_LIST_DIR}/str_to_double.cpp DEPS kvcodec)
