kv_fuzzer(pdf_font ${CMAKE_CURRENT_LIST_DIR}/pdf_font.cpp DEPS kv_pdfdump kvpdfapi)
