kv_fuzzer(bitmap_convert ${CMAKE_CURRENT_LIST_DIR}/bitmap_convert.cpp DEPS kvge kv_testsupport)
