kv_fuzzer(agg_driver ${CMAKE_CURRENT_SOURCE_DIR}/agg_driver.cpp DEPS kvge)
