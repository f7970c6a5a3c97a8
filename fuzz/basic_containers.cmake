kv_fuzzer(basic_containers ${CMAKE_CURRENT_LIST_DIR}/basic_containers.cpp DEPS kvcrt)
