kv_fuzzer(pdf_filters ${CMAKE_CURRENT_LIST_DIR}/pdf_filters.cpp DEPS kvpdfapi kvcodec)
