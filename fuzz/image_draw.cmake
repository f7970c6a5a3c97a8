kv_fuzzer(image_draw ${CMAKE_CURRENT_LIST_DIR}/image_draw.cpp DEPS kvge)
