kv_fuzzer(cmap_embedded ${CMAKE_CURRENT_LIST_DIR}/cmap_embedded.cpp DEPS kvpdfapi)
