kv_fuzzer(encoders ${CMAKE_CURRENT_LIST_DIR}/encoders.cpp DEPS kvmodel kvpdfapi kvcodec)
