kv_fuzzer(text_conversions ${CMAKE_CURRENT_SOURCE_DIR}/text_conversions.cpp DEPS kvcrt)
