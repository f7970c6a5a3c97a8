kv_fuzzer(path_walkers ${CMAKE_CURRENT_SOURCE_DIR}/path_walkers.cpp DEPS kvge)
