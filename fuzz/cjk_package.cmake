kv_fuzzer(cjk_package ${CMAKE_CURRENT_LIST_DIR}/cjk_package.cpp DEPS kvpdfapi kvcodec)
