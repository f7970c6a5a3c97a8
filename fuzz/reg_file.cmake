kv_fuzzer(reg_file ${CMAKE_CURRENT_LIST_DIR}/reg_file.cpp DEPS kvplatform)
